#pragma once
// The program's JPEG image: holds one picture and writes it as a baseline JFIF file at
// quality 90, encoded by libjpeg in memory and written with a single write.
#include <QImage>
#include <QSize>
#include <QString>
#include <cstddef>
#include <cstdlib>
#include <future>
#include <memory>

namespace platform {

// Gives an encoded block back for the next encoding (whose pages are then in place).
struct JpegBlockRelease {
    std::size_t capacity;
    JpegBlockRelease() noexcept : capacity(0) {}
    void operator()(unsigned char* p) const noexcept;
};

// The encoded bytes of one picture, or libjpeg's error.
struct JpegEncoding {
    std::unique_ptr<unsigned char, JpegBlockRelease> data; // libjpeg's output, malloc'd
    std::size_t size = 0;
    bool failed = false;
    int messageCode = 0;
    QString reason;
};

class TJPEGImage {
public:
    // The picture to encode becomes a copy of `picture` (QImage shares the storage until
    // either side changes it, so nothing is copied here). Encoded data held from an
    // earlier picture is dropped; an encoding of this very picture started ahead
    // (encodeAhead) becomes this image's.
    void Assign(const QImage& picture);

    // Creates `fileName` new (never replacing anything at the name), encodes the picture
    // unless encoded data is already held, writes the encoded bytes with one write and
    // closes the file; the file appears under its name only complete. An empty picture
    // writes no file at all.
    // Throws EFCreateError when the file cannot be created or written (EFileExists when
    // the name is taken) and EJPEG with libjpeg's message code and text when the encoder
    // fails; in both cases no file is left behind.
    void SaveToFile(const QString& fileName);

private:
    void Compress();
    void Take(JpegEncoding encoding);

    QImage m_picture;
    std::unique_ptr<unsigned char, JpegBlockRelease> m_data; // libjpeg's output, malloc'd
    std::size_t m_size = 0;
    std::future<JpegEncoding> m_ahead;
};

// Starts encoding `picture` on a thread of its own, for the save that follows a capture:
// the program meanwhile puts the picture on the clipboard and comes back. The image that
// is next assigned the very same picture, unchanged since, takes the result (waiting for
// it); a later call drops an encoding nobody took. The thread holds no share of the
// picture's storage once it is done.
void encodeAhead(const QImage& picture);

// Readies the encoder for pictures `size` large while the program is idle, unless a save
// has done so: the first save would otherwise pay for libjpeg's first run (its code paged
// in, its width-sized work memory) and for the first writes to its output block's pages.
// Keeps an output block of half a byte per pixel (1 MiB at 1920x1080, 4 MiB at 3840x2160),
// the one every save keeps for the next.
void prepareJpegEncoder(const QSize& size);

} // namespace platform
