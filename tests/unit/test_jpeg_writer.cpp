// The JPEG writer against libjpeg's own tools: its files must be byte for byte what
// `cjpeg -quality 90 -dct float` makes of the same pixels, carry exactly the baseline
// JFIF structure asked for, and decode with djpeg. Failures leave no file behind.
#include "platform/core/Exceptions.h"
#include "platform/output/BandedJpeg.h"
#include "platform/output/Files.h"
#include "platform/output/JpegImage.h"
#include "platform/widgets/ErrorBox.h"
#include "tests/support/Peers.h"
#include "tests/support/TestPictures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

using namespace platform;
using testing_support::encodeWithCjpeg;
using testing_support::flatUi;
using testing_support::photoLike;

namespace {

// The same pixels with 12 spare bytes at the end of every line, as pictures that view
// into a larger buffer have.
QImage withWideLines(const QImage& picture) {
    const int stride = picture.width() * 4 + 12;
    auto* data = new uchar[std::size_t(stride) * picture.height()]();
    QImage wide(
        data, picture.width(), picture.height(), stride, QImage::Format_RGB32,
        [](void* p) { delete[] static_cast<uchar*>(p); }, data);
    for (int y = 0; y < picture.height(); ++y)
        std::copy_n(picture.constScanLine(y), picture.width() * 4, wide.scanLine(y));
    return wide;
}

QByteArray readAll(const QString& fileName) {
    QFile f(fileName);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray writeWithWriter(const QImage& picture, const QString& fileName) {
    TJPEGImage jpeg;
    jpeg.Assign(picture);
    jpeg.SaveToFile(fileName);
    return readAll(fileName);
}

// Decodes with djpeg. Qt's PPM reader stops at 32767 columns, so the PPM is read here.
QImage decodeWithDjpeg(const QByteArray& jpeg) {
    const auto r = testing_support::runCommand("djpeg", {"-pnm"}, jpeg);
    int width = 0, height = 0, maxValue = 0, headerLength = 0;
    if (!r.ok() ||
        std::sscanf(r.out.constData(), "P6 %d %d %d%n", &width, &height, &maxValue,
                    &headerLength) != 3 ||
        maxValue != 255)
        return {};
    const uchar* rgb = reinterpret_cast<const uchar*>(r.out.constData()) + headerLength + 1;
    if (r.out.size() != headerLength + 1 + qsizetype(width) * height * 3)
        return {};
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x, rgb += 3)
            image.setPixel(x, y, qRgb(rgb[0], rgb[1], rgb[2]));
    return image;
}

// Mean absolute difference per channel between two pictures of the same size.
double meanError(const QImage& a, const QImage& b) {
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
                   std::abs(qBlue(p) - qBlue(q));
        }
    return sum / (3.0 * a.width() * a.height());
}

struct Segment {
    int marker;
    QByteArray body;
};

// The marker segments of a JPEG file from SOI up to and including the first SOS, then
// what follows the entropy-coded data of that scan (markers only, no bodies).
struct Structure {
    std::vector<Segment> header;
    std::vector<int> afterScan;
};

Structure parse(const QByteArray& jpeg) {
    Structure s;
    const auto byte = [&jpeg](qsizetype i) { return i < jpeg.size() ? int(uchar(jpeg[i])) : -1; };
    if (byte(0) != 0xFF || byte(1) != 0xD8)
        return s;
    qsizetype i = 2;
    while (byte(i) == 0xFF) {
        const int marker = byte(i + 1);
        const int length = byte(i + 2) << 8 | byte(i + 3);
        s.header.push_back({marker, jpeg.mid(i + 4, length - 2)});
        i += 2 + length;
        if (marker == 0xDA)
            break;
    }
    for (; i + 1 < jpeg.size(); ++i)
        if (byte(i) == 0xFF && byte(i + 1) != 0x00)
            s.afterScan.push_back(byte(++i));
    return s;
}

QByteArray bytes(std::initializer_list<int> values) {
    QByteArray b;
    for (int v : values)
        b.append(char(v));
    return b;
}

// Every pixel random: far more than the half byte a pixel an output block starts with.
QImage pureNoise(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    std::uint32_t state = 12345;
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            line[x] = 0xff000000u | (state >> 8);
        }
    }
    return image;
}

class JpegWriter : public ::testing::Test {
protected:
    QString path(const QString& name) const { return dir.filePath(name); }
    QStringList entries() const {
        return QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    }
    QTemporaryDir dir;
};

} // namespace

TEST_F(JpegWriter, SameBytesAsCjpegQuality90FloatDct) {
    const struct {
        const char* name;
        QImage picture;
    } cases[] = {
        {"photo 640x480", photoLike(640, 480)},
        {"flat colours 800x600", flatUi(800, 600)},
        {"1x1", photoLike(1, 1, 7)},
        {"17x9", photoLike(17, 9, 3)},
        {"4097x3", photoLike(4097, 3, 5)},
        {"3x4097", photoLike(3, 4097, 11)},
        {"lines with spare bytes", withWideLines(photoLike(17, 9, 3))},
        {"24-bit picture", photoLike(33, 18, 9).convertToFormat(QImage::Format_RGB888)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray expected = encodeWithCjpeg(c.picture);
        ASSERT_FALSE(expected.isEmpty()) << "cjpeg failed";
        const QByteArray written = writeWithWriter(c.picture, path(c.name));
        EXPECT_TRUE(written == expected)
            << "written " << written.size() << " bytes, cjpeg " << expected.size();
    }
}

// The encoder readied at idle leaves an output block, already written to, for the saves
// after it: each save's bytes are its own picture's, whether the
// picture is smaller than the readied size, the same, or larger (the block then grows).
TEST_F(JpegWriter, SavesAfterTheEncoderWasReadiedAtIdleAreCjpegsBytes) {
    const struct {
        const char* name;
        QSize readied;
        QImage picture;
    } cases[] = {
        {"smaller than readied", QSize(800, 600), photoLike(320, 200, 4)},
        {"as readied", QSize(640, 480), photoLike(640, 480, 6)},
        {"larger than readied", QSize(64, 64), photoLike(900, 700, 8)},
        {"noise: more bytes than the readied block", QSize(256, 256), pureNoise(256, 256)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        prepareJpegEncoder(c.readied);
        const QByteArray expected = encodeWithCjpeg(c.picture);
        ASSERT_FALSE(expected.isEmpty()) << "cjpeg failed";
        const QByteArray written = writeWithWriter(c.picture, path(c.name));
        EXPECT_TRUE(written == expected)
            << "written " << written.size() << " bytes, cjpeg " << expected.size();
    }
}

// Noise above, flat colours below: the bands' DC values and their codes' lengths differ
// most where one band hands over to the next.
QImage noiseOverFlat(int width, int height) {
    QImage picture = flatUi(width, height);
    const QImage noise = pureNoise(width, height / 2 + 7);
    QPainter(&picture).drawImage(0, 0, noise);
    return picture;
}

// Large pictures are encoded in bands on several threads, the bands' bits joined at any
// bit offset: the bytes are still cjpeg's, at any size, for pictures whose codes are long
// (noise: many 0xFF bytes to stuff) or short, and at every seam between the bands.
TEST_F(JpegWriter, EncodingsInBandsAreCjpegsBytes) {
    if (std::thread::hardware_concurrency() < 2)
        GTEST_SKIP() << "one processor: every encoding is one pass";
    prepareJpegEncoder(QSize(1920, 1080));
    const struct {
        const char* name;
        QImage picture;
    } cases[] = {
        {"photo 1920x1080", photoLike(1920, 1080, 2)},
        {"flat colours 1917x1083", flatUi(1917, 1083)},
        {"noise 640x480", pureNoise(640, 480)},
        {"noise over flat colours 800x611", noiseOverFlat(800, 611)},
        {"narrowest, two bands 33x64", photoLike(33, 64, 12)},
        {"a short last band 1000x65", photoLike(1000, 65, 13)},
        {"4097x300", photoLike(4097, 300, 14)},
        {"lines with spare bytes", withWideLines(photoLike(517, 309, 15))},
        {"24-bit picture", photoLike(333, 180, 16).convertToFormat(QImage::Format_RGB888)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = jpeg::bandedEncodings();
        const QByteArray expected = encodeWithCjpeg(c.picture);
        ASSERT_FALSE(expected.isEmpty()) << "cjpeg failed";
        const QByteArray written = writeWithWriter(c.picture, path(c.name));
        EXPECT_EQ(jpeg::bandedEncodings(), before + 1) << "not encoded in bands";
        EXPECT_TRUE(written == expected)
            << "written " << written.size() << " bytes, cjpeg " << expected.size();
    }
}

// Two saves at once (a save beside an encoding started ahead of another): one holds the
// threads, the other goes in one pass; both files are cjpeg's bytes.
TEST_F(JpegWriter, SavesAtOnceFromTwoThreadsAreEachCjpegsBytes) {
    if (std::thread::hardware_concurrency() < 2)
        GTEST_SKIP() << "one processor: every encoding is one pass";
    prepareJpegEncoder(QSize(1280, 720));
    const QImage first = photoLike(1280, 720, 21), second = pureNoise(1000, 700);
    const QByteArray firstExpected = encodeWithCjpeg(first),
                     secondExpected = encodeWithCjpeg(second);
    ASSERT_FALSE(firstExpected.isEmpty() || secondExpected.isEmpty()) << "cjpeg failed";
    const std::size_t before = jpeg::bandedEncodings();
    constexpr int kRounds = 10;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        const QString firstPath = path(QStringLiteral("first%1.jpg").arg(round));
        const QString secondPath = path(QStringLiteral("second%1.jpg").arg(round));
        std::thread other([&] {
            TJPEGImage jpeg;
            jpeg.Assign(first);
            jpeg.SaveToFile(firstPath);
        });
        const QByteArray secondWritten = writeWithWriter(second, secondPath);
        other.join();
        EXPECT_TRUE(readAll(firstPath) == firstExpected);
        EXPECT_TRUE(secondWritten == secondExpected);
    }
    EXPECT_GE(jpeg::bandedEncodings() - before, std::size_t(kRounds))
        << "at least one of each two saves goes in bands";
}

TEST_F(JpegWriter, BaselineJfifWithStandardTablesAndNothingElse) {
    const QByteArray jpeg = writeWithWriter(photoLike(40, 24), path("a.jpg"));
    const Structure s = parse(jpeg);
    std::vector<int> markers;
    for (const auto& seg : s.header)
        markers.push_back(seg.marker);
    // APP0 first; then tables, SOF0 (baseline), Huffman tables and the one scan. No
    // Adobe (APP14), comment, restart interval or any other segment.
    const std::vector<int> expectedMarkers{0xE0, 0xDB, 0xDB, 0xC0, 0xC4, 0xC4, 0xC4, 0xC4, 0xDA};
    ASSERT_EQ(markers, expectedMarkers);

    // JFIF 1.01, density unit 0 (aspect ratio only), density 1x1, no thumbnail.
    EXPECT_EQ(s.header[0].body, bytes({'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0}));

    // Quantisation: Annex K tables K.1 and K.2 scaled for quality 90, in zigzag order.
    // clang-format off
    const int zigzag[64] = {
         0,  1,  8, 16,  9,  2,  3, 10, 17, 24, 32, 25, 18, 11,  4,  5,
        12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13,  6,  7, 14, 21, 28,
        35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
        58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
    const int luminance[64] = {
        16, 11, 10, 16,  24,  40,  51,  61,
        12, 12, 14, 19,  26,  58,  60,  55,
        14, 13, 16, 24,  40,  57,  69,  56,
        14, 17, 22, 29,  51,  87,  80,  62,
        18, 22, 37, 56,  68, 109, 103,  77,
        24, 35, 55, 64,  81, 104, 113,  92,
        49, 64, 78, 87, 103, 121, 120, 101,
        72, 92, 95, 98, 112, 100, 103,  99};
    const int chrominance[64] = {
        17, 18, 24, 47, 99, 99, 99, 99,
        18, 21, 26, 66, 99, 99, 99, 99,
        24, 26, 56, 99, 99, 99, 99, 99,
        47, 66, 99, 99, 99, 99, 99, 99,
        99, 99, 99, 99, 99, 99, 99, 99,
        99, 99, 99, 99, 99, 99, 99, 99,
        99, 99, 99, 99, 99, 99, 99, 99,
        99, 99, 99, 99, 99, 99, 99, 99};
    // clang-format on
    const int* basic[2] = {luminance, chrominance};
    for (int t = 0; t < 2; ++t) {
        QByteArray expected(1, char(t)); // 8-bit entries, table t
        for (int k = 0; k < 64; ++k)
            expected.append(char(std::clamp((basic[t][zigzag[k]] * 20 + 50) / 100, 1, 255)));
        EXPECT_EQ(s.header[1 + t].body, expected) << "quantisation table " << t;
    }

    // SOF0: 8 bits, 24 rows, 40 columns, components 1, 2, 3 sampled 2x2, 1x1, 1x1 with
    // quantisation tables 0, 1, 1.
    EXPECT_EQ(s.header[3].body, bytes({8, 0, 24, 0, 40, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1}));

    // Huffman: the typical tables of K.3 to K.6 (their code-length counts), not optimised.
    const std::vector<QByteArray> huffman{
        bytes({0x00, 0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}),
        bytes({0x10, 0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d}),
        bytes({0x01, 0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0}),
        bytes({0x11, 0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77}),
    };
    for (int h = 0; h < 4; ++h)
        EXPECT_EQ(s.header[4 + h].body.left(17), huffman[h]) << "Huffman table " << h;

    // One interleaved scan of all three components over the whole spectrum, then EOI:
    // no restart markers, no second scan.
    EXPECT_EQ(s.header[8].body, bytes({3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0}));
    EXPECT_EQ(s.afterScan, std::vector<int>{0xD9});
    EXPECT_TRUE(jpeg.endsWith(bytes({0xFF, 0xD9})));
}

TEST_F(JpegWriter, DjpegGivesBackThePicture) {
    const struct {
        const char* name;
        QImage picture;
        double maxMeanError;
    } cases[] = {
        {"photo", photoLike(320, 240), 10.0},
        {"flat colours", flatUi(320, 240), 3.0},
        {"widest there is", photoLike(65500, 1, 2), 12.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage decoded = decodeWithDjpeg(writeWithWriter(c.picture, path(c.name)));
        ASSERT_EQ(decoded.size(), c.picture.size());
        EXPECT_LT(meanError(decoded, c.picture), c.maxMeanError);
    }
}

TEST_F(JpegWriter, TakesACopyAndDropsEncodedDataOnAssign) {
    const QImage first = photoLike(48, 32, 1);
    const QImage second = flatUi(48, 32);
    QImage picture = first;

    TJPEGImage jpeg;
    jpeg.Assign(picture);
    picture.fill(Qt::red); // the image's copy must not see this
    jpeg.SaveToFile(path("1.jpg"));
    EXPECT_TRUE(readAll(path("1.jpg")) == encodeWithCjpeg(first));

    jpeg.Assign(second); // the data encoded from `first` must not be written again
    jpeg.SaveToFile(path("2.jpg"));
    EXPECT_TRUE(readAll(path("2.jpg")) == encodeWithCjpeg(second));
}

// An encoding started ahead of the save (while the program puts the picture on the
// clipboard) is the save's own only for the very picture it encoded, unchanged: the
// bytes are cjpeg's either way; a picture changed since, another one, or one never
// saved after it get their own encoding. libjpeg's error comes with the save, after the
// file was started, as a save's own encoding reports it, and leaves no file.
TEST_F(JpegWriter, AnEncodingStartedAheadIsTheSavesOnlyForThatVeryPicture) {
    const QImage photo = photoLike(320, 200, 12);
    const QImage flat = flatUi(320, 200);
    struct Case {
        const char* name;
        std::function<QImage()> saved; // what the save is given, after encodeAhead(photo)
        QImage expected;
    };
    QImage changed;
    const Case cases[] = {
        {"the same picture", [&] { return photo; }, photo},
        {"a copy sharing its pixels", [&] { return QImage(photo); }, photo},
        {"changed after it",
         [&] {
             changed = photo.copy();
             encodeAhead(changed);
             changed.setPixel(5, 5, qRgb(255, 0, 0));
             return changed;
         },
         QImage()},
        {"another picture", [&] { return flat; }, flat},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        encodeAhead(photo);
        const QImage saved = c.saved();
        const QImage expected = c.expected.isNull() ? saved : c.expected;
        EXPECT_TRUE(writeWithWriter(saved, path(c.name)) == encodeWithCjpeg(expected));
    }

    // Once saved, the picture's storage is its own again: a capture reuses it only then.
    QImage own = photo.copy();
    encodeAhead(own);
    EXPECT_TRUE(writeWithWriter(own, path("own")) == encodeWithCjpeg(photo));
    EXPECT_TRUE(own.isDetached());

    encodeAhead(photo);
    encodeAhead(flat); // the first one, never taken, is dropped
    EXPECT_TRUE(writeWithWriter(photo, path("dropped")) == encodeWithCjpeg(photo));

    QImage big(QSize(65501, 1), QImage::Format_RGB32);
    big.fill(Qt::gray);
    encodeAhead(big);
    TJPEGImage jpeg;
    jpeg.Assign(big);
    try {
        jpeg.SaveToFile(path("missing/big.jpg"));
        ADD_FAILURE() << "no error";
    } catch (const EFCreateError&) {
        // the folder first, as a save's own encoding reports it
    }
    try {
        jpeg.SaveToFile(path("big.jpg"));
        ADD_FAILURE() << "no error";
    } catch (const EJPEG& e) {
        EXPECT_EQ(e.code(), 41);
    }
    EXPECT_FALSE(QFileInfo::exists(path("big.jpg")));
}

TEST_F(JpegWriter, AnEmptyPictureWritesNoFile) {
    for (const QImage& empty :
         {QImage(), QImage(0, 0, QImage::Format_RGB32), QImage(0, 10, QImage::Format_RGB32)}) {
        TJPEGImage jpeg;
        jpeg.Assign(empty);
        jpeg.SaveToFile(path("empty.jpg"));
        EXPECT_TRUE(entries().isEmpty()) << entries().join(", ").toStdString();
    }
}

TEST_F(JpegWriter, TooBigForJpegIsError41InTheLibrarysOwnWordsAndLeavesNoFile) {
    // Readied, so that the pictures large enough for bands try them first.
    prepareJpegEncoder(QSize(64, 64));
    for (const QSize size :
         {QSize(65501, 1), QSize(1, 65501), QSize(65501, 64), QSize(64, 65501)}) {
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()).toStdString());
        QImage picture(size, QImage::Format_RGB32);
        picture.fill(Qt::gray);
        TJPEGImage jpeg;
        jpeg.Assign(picture);
        try {
            jpeg.SaveToFile(path("big.jpg"));
            ADD_FAILURE() << "no error";
        } catch (const EJPEG& e) {
            EXPECT_EQ(e.code(), 41);
            // The program's own words, then libjpeg's text for the code.
            EXPECT_EQ(e.message(), "JPEG error #41: Maximum supported image dimension is "
                                   "65500 pixels");
            EXPECT_EQ(errorBoxText(e.message()), "JPEG error #41: Maximum supported image "
                                                 "dimension is 65500 pixels.");
        }
        EXPECT_TRUE(entries().isEmpty()) << entries().join(", ").toStdString();
    }
}

TEST_F(JpegWriter, FileErrorsNameTheFullPathAndTheSystemsReason) {
    QFile existing(path("taken.jpg"));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("precious");
    existing.close();

    const struct {
        QString fileName;
        QString message;
        bool nameTaken; // EFileExists: a caller may move on to another name
    } cases[] = {
        {path("missing/a.jpg"),
         "Cannot create file \"" + path("missing/a.jpg") + "\". No such file or directory", false},
        {path("taken.jpg"), "Cannot create file \"" + path("taken.jpg") + "\". File exists", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fileName.toStdString());
        TJPEGImage jpeg;
        jpeg.Assign(photoLike(8, 8));
        try {
            jpeg.SaveToFile(c.fileName);
            ADD_FAILURE() << "no error";
        } catch (const EFCreateError& e) {
            EXPECT_EQ(e.message(), c.message);
            EXPECT_EQ(dynamic_cast<const EFileExists*>(&e) != nullptr, c.nameTaken);
        }
    }
    EXPECT_EQ(readAll(path("taken.jpg")), "precious");
    EXPECT_EQ(entries(), QStringList{"taken.jpg"});
}

TEST_F(JpegWriter, NewFilesGetReadWriteForAllLessTheUmask) {
    for (const mode_t mask : {mode_t(022), mode_t(077), mode_t(002)}) {
        const mode_t previous = ::umask(mask);
        const QString fileName = path(QString::number(mask, 8) + ".jpg");
        writeWithWriter(photoLike(4, 4), fileName);
        ::umask(previous);
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(fileName).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask) << std::oct << mask;
    }
}
