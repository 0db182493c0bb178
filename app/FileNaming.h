#pragma once
// The save step of the capture command: naming the output files and writing a capture
// under the first free name.
#include <QImage>
#include <QString>

// The save folder for a folder text: the text as it is, or "/" when it is empty. Nothing
// is trimmed and no separator is added; a relative folder is relative to the current
// directory.
QString SavePathFrom(const QString& folderText);

// The name of capture number n: savePath + baseName + decimal n + ".jpg", nothing added.
QString FileNameFor(const QString& savePath, const QString& baseName, int n);

// The first n from 1 for which no file is at that name: a link (even a dangling one), a
// fifo or a socket takes a number as a file does; a directory does not, and the save
// then fails with "Is a directory" (platform::nameTaken).
int FirstFreeNumber(const QString& savePath, const QString& baseName);

// Writes `picture` as JPEG under FileNameFor(savePath, baseName, n). An empty picture
// writes nothing and returns an empty string. If anything has come to that name since
// the search, it is never overwritten nor followed: the next free number is taken.
// Returns the path written.
QString SaveCapture(const QImage& picture, const QString& savePath, const QString& baseName, int n);
