#include "app/FileNaming.h"

#include "platform/output/Files.h"
#include "platform/output/JpegImage.h"

#include <limits>

QString SavePathFrom(const QString& folderText) {
    return folderText.isEmpty() ? QStringLiteral("/") : folderText;
}

QString FileNameFor(const QString& savePath, const QString& baseName, int n) {
    return savePath + baseName + QString::number(n) + QStringLiteral(".jpg");
}

int FirstFreeNumber(const QString& savePath, const QString& baseName) {
    int n = 1;
    while (platform::nameTaken(FileNameFor(savePath, baseName, n)))
        ++n;
    return n;
}

QString SaveCapture(const QImage& picture, const QString& savePath, const QString& baseName,
                    int n) {
    if (picture.isNull())
        return {};
    platform::TJPEGImage jpeg;
    jpeg.Assign(picture);
    // The name was chosen before the capture's waits; something may have come to it since.
    // Creating exclusively is itself the test, so nothing is ever overwritten.
    for (;; ++n) {
        const QString fileName = FileNameFor(savePath, baseName, n);
        try {
            jpeg.SaveToFile(fileName);
            return fileName;
        } catch (const platform::EFileExists&) {
            if (n == std::numeric_limits<int>::max())
                throw;
        }
    }
}
