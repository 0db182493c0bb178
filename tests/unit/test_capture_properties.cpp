// The capture component's settings: defaults, the Qt property interface, Version, and
// the stored form (only what differs from the defaults).
#include "capture/DwenCapture.h"

#include <QMetaProperty>
#include <QPointer>
#include <gtest/gtest.h>

TEST(CaptureProperties, ANewComponentHasTheDefaults) {
    const TDwenScreenCapture capture;
    EXPECT_TRUE(capture.Auto());
    EXPECT_EQ(capture.Delay(), 500);
    EXPECT_TRUE(capture.Minimize());
    EXPECT_FALSE(capture.OnCapture);
    EXPECT_EQ(capture.Version(), "TDwenScreenCapture v1.0");
    // There is no picture until the first capture.
    EXPECT_TRUE(capture.Bitmap().isNull());
    EXPECT_TRUE(capture.storedProperties().isEmpty());
}

TEST(CaptureProperties, VersionAcceptsAnyTextAndNeverChangesNorIsStored) {
    TDwenScreenCapture capture;
    capture.setVersion(QStringLiteral("something else"));
    // QObject reports success as soon as a declared property's setter has been called, even if the
    // setter drops the value. Only reading it back shows that the text was ignored.
    EXPECT_TRUE(capture.setProperty("Version", QStringLiteral("v2")));
    EXPECT_EQ(capture.property("Version").toString(), "TDwenScreenCapture v1.0");
    EXPECT_FALSE(capture.storedProperties().contains(QStringLiteral("Version")));
    const QMetaObject* meta = capture.metaObject();
    EXPECT_FALSE(meta->property(meta->indexOfProperty("Version")).isStored());
}

// Each value is set on a new component, so the stored map can hold nothing from an earlier row. A
// delay of 500 equals the default and is left out, while 0 and -1 are kept exactly as given.
TEST(CaptureProperties, TheStoredFormHoldsOnlyWhatDiffersFromTheDefaults) {
    const struct {
        const char* property;
        QVariant value;
        QVariantMap stored;
    } cases[] = {
        {"Auto", true, {}},
        {"Auto", false, {{"Auto", false}}},
        {"Delay", 500, {}},
        {"Delay", 0, {{"Delay", 0}}},
        {"Delay", -1, {{"Delay", -1}}},
        {"Minimize", true, {}},
        {"Minimize", false, {{"Minimize", false}}},
    };
    for (const auto& c : cases) {
        TDwenScreenCapture capture;
        // For a name that is not declared, setProperty would add a dynamic property and return
        // false, so this also catches a misspelt name in the table.
        ASSERT_TRUE(capture.setProperty(c.property, c.value)) << c.property;
        EXPECT_EQ(capture.property(c.property), c.value) << c.property;
        EXPECT_EQ(capture.storedProperties(), c.stored) << c.property;
    }

    TDwenScreenCapture capture;
    capture.OnCapture = [](QObject*) {};
    // A handler is stored only as the fact that one is set.
    EXPECT_EQ(capture.storedProperties(), (QVariantMap{{"OnCapture", true}}));
}

TEST(CaptureProperties, TheOwnerDestroysTheComponent) {
    auto* owner = new QObject;
    // QPointer turns null when its object is destroyed, so the check after the delete never
    // touches freed memory.
    QPointer<TDwenScreenCapture> capture = new TDwenScreenCapture(owner);
    EXPECT_EQ(capture->parent(), owner);
    delete owner;
    EXPECT_TRUE(capture.isNull());
}
