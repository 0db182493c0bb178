// The JPEG save against libjpeg called bare with the same settings on the same pixels:
// time of a whole save (encode into memory, create the file, one write, close) as the
// median of several runs, and the memory one save needs beyond the picture itself.
//
//   bench_jpeg [repetitions]     (default 21)
//
// Equal work on both sides: each encodes into an output block that it keeps from one
// save to the next (the writer's own reuse; the bare side's is handed to libjpeg's memory
// destination), so after the warm-up neither pays for fresh memory.
// The writer should cost no more than the bare call (ratio <= 1.05) and should never
// hold a second full-size copy of the picture: its extra memory is the encoded bytes
// and libjpeg's few rows of work space.
#include "bench/BareJpeg.h"
#include "platform/output/BandedJpeg.h"
#include "platform/output/JpegImage.h"
#include "tests/support/TestPictures.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <malloc.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The bare encode into one block kept from save to save (as the writer keeps its own),
// then one write into a new file.
void bareSave(const QImage& picture, const QString& fileName) {
    static std::vector<unsigned char> block;
    const size_t capacity =
        std::max<size_t>(64 * 1024, size_t(picture.width()) * size_t(picture.height()) / 2);
    if (block.size() < capacity)
        block.assign(capacity, 0);
    const bench::BareJpeg jpeg(picture.constBits(), picture.width(), picture.height(),
                               size_t(picture.bytesPerLine()), block.data(), block.size());
    const int fd = ::open(QFile::encodeName(fileName).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 || ::write(fd, jpeg.data(), jpeg.size()) != ssize_t(jpeg.size()) ||
        ::close(fd) != 0) {
        std::perror("bare save");
        std::exit(1);
    }
}

void writerSave(const QImage& picture, const QString& fileName) {
    platform::TJPEGImage jpeg;
    jpeg.Assign(picture);
    jpeg.SaveToFile(fileName);
}

using Save = std::function<void(const QImage&, const QString&)>;

double cpuSeconds() {
    timespec t;
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + t.tv_nsec * 1e-9;
}

// Wall-clock and CPU time of each run. The CPU time is the steadier figure on a machine
// shared with other work; the wall clock also holds the time spent in the kernel waiting.
struct Times {
    std::vector<double> wall, cpu;

    void run(const Save& save, const QImage& picture, const QString& fileName) {
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = cpuSeconds();
        save(picture, fileName);
        cpu.push_back(cpuSeconds() - cpuStart);
        wall.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        QFile::remove(fileName);
    }
};

// The writer's and the bare saves by turns, after one of each to warm up caches and the
// allocator.
void alternate(Times& writer, Times& bare, const QImage& picture, const QString& fileName,
               int repetitions) {
    Times warmUp;
    warmUp.run(writerSave, picture, fileName);
    warmUp.run(bareSave, picture, fileName);
    for (int i = 0; i < repetitions; ++i) {
        // Alternate the order so that neither side always runs on a warmer cache.
        if (i % 2 == 0) {
            writer.run(writerSave, picture, fileName);
            bare.run(bareSave, picture, fileName);
        } else {
            bare.run(bareSave, picture, fileName);
            writer.run(writerSave, picture, fileName);
        }
    }
}

double medianMs(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2] * 1000;
}

long statusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(std::string(field).size()));
    return -1;
}

// The peak resident memory a save adds to a process that holds the picture and nothing
// else: this program runs again as `bench_jpeg --peak writer|bare WIDTH HEIGHT`.
long peakExtraKiB(const char* which, QSize size) {
    char self[4096] = {};
    if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
        return -1;
    char command[sizeof self + 64];
    std::snprintf(command, sizeof command, "'%s' --peak %s %d %d", self, which, size.width(),
                  size.height());
    FILE* child = ::popen(command, "r");
    long extra = -1;
    if (!child || std::fscanf(child, "%ld", &extra) != 1)
        extra = -1;
    if (child)
        ::pclose(child);
    return extra;
}

int measurePeak(const char* which, int width, int height) {
    // Large blocks by mmap, returned at once when freed: the kernel updates the
    // high-water mark when memory is unmapped, so a peak is never missed because the
    // allocator kept freed memory for later.
    mallopt(M_MMAP_THRESHOLD, 64 * 1024);
    mallopt(M_TRIM_THRESHOLD, 64 * 1024);
    QTemporaryDir dir;
    const QString fileName = dir.filePath("peak.jpg");
    const QImage picture = testing_support::photoLike(width, height);
    // Writing 5 to clear_refs resets the high-water mark to the current size.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = statusKiB("VmRSS:");
    if (std::string(which) == "banded") {
        platform::prepareJpegEncoder(QSize(width, height));
        std::ofstream("/proc/self/clear_refs") << "5";
        const long readied = statusKiB("VmRSS:");
        writerSave(picture, fileName);
        std::printf("%ld\n", statusKiB("VmHWM:") - readied);
        return 0;
    }
    if (std::string(which) == "writer")
        writerSave(picture, fileName);
    else
        bareSave(picture, fileName);
    std::printf("%ld\n", statusKiB("VmHWM:") - before);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--peak")
        return measurePeak(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
    QTemporaryDir dir;
    const QString fileName = dir.filePath("bench.jpg");
    const Save writer = writerSave, bare = bareSave;

    std::printf("%-10s %10s %10s %7s %10s %10s %7s %9s %12s %12s %10s\n", "size", "writer ms",
                "bare ms", "ratio", "writer cpu", "bare cpu", "ratio", "file KiB", "picture KiB",
                "writer +KiB", "bare +KiB");
    for (const QSize size : {QSize(1920, 1080), QSize(3840, 2160)}) {
        const QImage picture = testing_support::photoLike(size.width(), size.height());
        Times writer, bare;
        alternate(writer, bare, picture, fileName, repetitions);
        writerSave(picture, fileName);
        const long long fileKiB = QFile(fileName).size() / 1024;
        QFile::remove(fileName);

        const double w = medianMs(writer.wall), b = medianMs(bare.wall);
        const double wc = medianMs(writer.cpu), bc = medianMs(bare.cpu);
        std::printf("%4dx%-5d %10.2f %10.2f %7.3f %10.2f %10.2f %7.3f %9lld %12lld %12ld %10ld\n",
                    size.width(), size.height(), w, b, w / b, wc, bc, wc / bc, fileKiB,
                    static_cast<long long>(picture.sizeInBytes() / 1024),
                    peakExtraKiB("writer", size), peakExtraKiB("bare", size));
        std::printf("RATIO jpeg writer/bare %dx%d %.2f (goal <= 1.05)\n", size.width(),
                    size.height(), w / b);
    }
    // The window program readies the encoder at idle: its saves of large pictures then go
    // in bands, on several threads (the CPU time is theirs together, so only the wall
    // clock is compared).
    for (const QSize size : {QSize(1920, 1080), QSize(3840, 2160)}) {
        const QImage picture = testing_support::photoLike(size.width(), size.height());
        platform::prepareJpegEncoder(size);
        Times banded, bare;
        const std::size_t before = platform::jpeg::bandedEncodings();
        alternate(banded, bare, picture, fileName, repetitions);
        // The warm-up's save included.
        const std::size_t inBands = platform::jpeg::bandedEncodings() - before - 1;
        const double w = medianMs(banded.wall), b = medianMs(bare.wall);
        std::printf("%4dx%-5d in bands %.2f ms (%zu of %d saves in bands), bare %.2f ms, "
                    "writer +KiB %ld\n",
                    size.width(), size.height(), w, inBands, repetitions, b,
                    peakExtraKiB("banded", size));
        std::printf("RATIO jpeg writer in bands/bare %dx%d %.2f (faster than bare: < 1)\n",
                    size.width(), size.height(), w / b);
    }
    return 0;
}
