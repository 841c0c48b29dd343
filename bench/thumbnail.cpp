// Thumbnail benchmark: imports each fixture mesh and a generated mesh of
// about 100,000 triangles, renders its thumbnail and encodes it as WebP, N
// times, and prints the median time of each step beside a bare Assimp import
// of the same file (the floor for the import step). The thumbnails are saved
// as PNG for a look by eye.
//
// Then the thumbnail service end to end: M distinct copies of the fixture
// meshes in a temporary tree, submitted at once through the import pool (4
// threads) and the render pool (1 thread) with the real renderer, and again
// with every thumbnail already in the disk cache.
//
// Then real-size texture sets (2K, 8K, 16K: colour JPEG, normal PNG, packed ARM
// JPEG or PNG on a quad), bound as the service binds them: time and peak memory
// above the process's base for one thumbnail, beside the untextured quad and the
// bare decode of the set's slowest picture (together the floor). And the first
// thumbnail of a fresh process (this program started again), with the default
// environment already on disk: through the thumbnail service with the renderer's
// warm-up, one step after another, and a bare QRhi start with one draw (the floor).
//
// Usage: kolvex_bench_thumbnail [iterations] [output folder] [M] [--no-8k] [--no-16k]
//        [--only-sets | --only-first]
//        kolvex_bench_thumbnail --probe-set <folder> <side> [png]   (one set, picture by picture)
// Needs an X server for GL (run it under xvfb-run -a).

#include "preview/MeshImporter.h"
#include "preview/PreviewEnvironmentLoader.h"
#include "preview/PreviewImageDecoder.h"
#include "preview/PreviewMaterialResolver.h"
#include "preview/PreviewTextureLoader.h"
#include "preview/PreviewSceneCache.h"
#include "preview/PreviewThumbnailCache.h"
#include "preview/PreviewThumbnailRenderer.h"
#include "preview/PreviewThumbnailService.h"
#include "preview/PreviewShading.h"
#include "preview/PreviewRhiCompat.h"

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <webp/encode.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QEventLoop>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QOffscreenSurface>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <jpeglib.h>
#include <turbojpeg.h>
#include <sys/resource.h>
#include <zlib.h>

namespace {

double median(QList<double> values)
{
    if (values.isEmpty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n % 2 ? values.at(n / 2) : (values.at(n / 2 - 1) + values.at(n / 2)) / 2.0;
}

double elapsedMs(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

// A (2, 3) torus knot swept with a round tube: 400 x 126 x 2 = 100,800
// triangles, with enough self-occlusion to show the readability pass.
bool writeTorusKnot(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    QTextStream out(&file);
    constexpr int segments = 400;
    constexpr int sides = 126;
    constexpr double pi = 3.14159265358979;
    auto curve = [](double t) {
        const double r = 2.0 + std::cos(3.0 * t);
        return QVector3D(float(r * std::cos(2.0 * t)), float(std::sin(3.0 * t)),
                         float(r * std::sin(2.0 * t)));
    };
    for (int i = 0; i < segments; ++i) {
        const double t = 2.0 * pi * i / segments;
        const QVector3D p = curve(t);
        const QVector3D tangent = (curve(t + 1e-3) - curve(t - 1e-3)).normalized();
        QVector3D normal = QVector3D::crossProduct(tangent, QVector3D(0, 1, 0)).normalized();
        if (normal.isNull())
            normal = QVector3D(1, 0, 0);
        const QVector3D binormal = QVector3D::crossProduct(tangent, normal);
        for (int j = 0; j < sides; ++j) {
            const double a = 2.0 * pi * j / sides;
            const QVector3D n = normal * float(std::cos(a)) + binormal * float(std::sin(a));
            const QVector3D v = p + n * 0.45f;
            out << "v " << v.x() << ' ' << v.y() << ' ' << v.z() << '\n';
            out << "vn " << n.x() << ' ' << n.y() << ' ' << n.z() << '\n';
        }
    }
    for (int i = 0; i < segments; ++i) {
        for (int j = 0; j < sides; ++j) {
            const int a = i * sides + j + 1;
            const int b = ((i + 1) % segments) * sides + j + 1;
            const int c = ((i + 1) % segments) * sides + (j + 1) % sides + 1;
            const int d = i * sides + (j + 1) % sides + 1;
            out << "f " << a << "//" << a << ' ' << b << "//" << b << ' ' << c << "//" << c << '\n';
            out << "f " << a << "//" << a << ' ' << c << "//" << c << ' ' << d << "//" << d << '\n';
        }
    }
    return out.status() == QTextStream::Ok && file.flush();
}

qsizetype triangleCount(const PreviewScene &scene)
{
    qsizetype count = 0;
    for (const PreviewMeshInstance &instance : scene.instances) {
        if (instance.meshIndex >= 0 && instance.meshIndex < scene.meshes.size())
            count += scene.meshes.at(instance.meshIndex).indices.size() / 3;
    }
    return count;
}

// The loose textures beside a fixture mesh, as the library would have classified them.
QList<IndexedFile> libraryTextures(const QString &mesh)
{
    QList<IndexedFile> textures;
    const QFileInfo info(mesh);
    if (!info.fileName().startsWith(QStringLiteral("chair")))
        return textures;
    for (const auto &[name, channel] : {std::pair{"textures/wood_albedo.png", "Base Color"},
                                        std::pair{"textures/wood_normal.png", "Normal"}}) {
        const QFileInfo texture(info.absoluteDir().filePath(QString::fromLatin1(name)));
        if (!texture.isFile())
            continue;
        IndexedFile file;
        file.path = texture.absoluteFilePath();
        file.name = texture.fileName();
        file.type = QStringLiteral("Texture");
        file.channel = QString::fromLatin1(channel);
        file.size = texture.size();
        textures << file;
    }
    return textures;
}

// Texture sets ---------------------------------------------------------------

using RowFunction = std::function<void(int y, uchar *rgb)>;

quint32 noise(quint32 x, quint32 y)
{
    quint32 h = x * 374761393u + y * 668265263u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return h ^ (h >> 16);
}

bool writeJpeg(const QString &path, int width, int height, const RowFunction &row)
{
    FILE *file = std::fopen(QFile::encodeName(path).constData(), "wb");
    if (!file)
        return false;
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file);
    info.image_width = JDIMENSION(width);
    info.image_height = JDIMENSION(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 90, TRUE);
    jpeg_start_compress(&info, TRUE);
    std::vector<uchar> line(size_t(width) * 3);
    for (int y = 0; y < height; ++y) {
        row(y, line.data());
        JSAMPROW rows[1] = {line.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return std::fclose(file) == 0;
}

bool writePngChunk(QFile &file, const char *type, const QByteArray &data)
{
    auto bigEndian = [](quint32 v) {
        const char bytes[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
        return QByteArray(bytes, 4);
    };
    const QByteArray body = QByteArray(type, 4) + data;
    const quint32 crc = quint32(crc32(0, reinterpret_cast<const Bytef *>(body.constData()), uInt(body.size())));
    const QByteArray chunk = bigEndian(quint32(data.size())) + body + bigEndian(crc);
    return file.write(chunk) == chunk.size();
}

// An 8-bit RGB PNG deflated a row at a time (level 6, as image editors save).
bool writePng(const QString &path, int width, int height, const RowFunction &row)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write("\x89PNG\r\n\x1a\n", 8) != 8)
        return false;
    QByteArray header(13, '\0');
    for (int i = 0; i < 4; ++i) {
        header[i] = char(quint32(width) >> (24 - 8 * i));
        header[4 + i] = char(quint32(height) >> (24 - 8 * i));
    }
    header[8] = 8;
    header[9] = 2;
    if (!writePngChunk(file, "IHDR", header))
        return false;
    z_stream stream{};
    if (deflateInit(&stream, 6) != Z_OK)
        return false;
    std::vector<uchar> line(size_t(width) * 3 + 1);
    QByteArray out(1 << 20, Qt::Uninitialized);
    bool ok = true;
    for (int y = 0; y <= height && ok; ++y) {
        const bool last = y == height;
        if (!last) {
            line[0] = 0;
            row(y, line.data() + 1);
        }
        stream.next_in = last ? nullptr : line.data();
        stream.avail_in = last ? 0 : uInt(line.size());
        int status = Z_OK;
        do {
            stream.next_out = reinterpret_cast<Bytef *>(out.data());
            stream.avail_out = uInt(out.size());
            status = deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
            const qsizetype produced = out.size() - qsizetype(stream.avail_out);
            if (produced > 0)
                ok = ok && writePngChunk(file, "IDAT", out.left(produced));
        } while (ok && (stream.avail_out == 0 || (last && status != Z_STREAM_END)));
    }
    deflateEnd(&stream);
    return ok && writePngChunk(file, "IEND", QByteArray());
}

bool writeQuad(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write("v -1 -1 0\nv 1 -1 0\nv 1 1 0\nv -1 1 0\n"
               "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nvn 0 0 1\n"
               "f 1/1/1 2/2/1 3/3/1 4/4/1\n");
    return true;
}

struct TextureSet
{
    QString mesh;
    QList<IndexedFile> files;
};

IndexedFile textureFile(const QString &path, const QString &channel, const QString &packed)
{
    IndexedFile file;
    file.path = path;
    file.name = QFileInfo(path).fileName();
    file.type = QStringLiteral("Texture");
    file.channel = channel;
    file.packed = packed;
    file.size = QFileInfo(path).size();
    return file;
}

// A quad beside a colour JPEG (orange with grain), a normal-map PNG (gentle waves) and a
// packed ARM map (occlusion, roughness, metallic), `side` texels square.
std::optional<TextureSet> writeTextureSet(const QString &folder, int side, bool armAsPng)
{
    if (!QDir().mkpath(folder))
        return std::nullopt;
    TextureSet set;
    set.mesh = QDir(folder).filePath(QStringLiteral("panel.obj"));
    const QString colour = QDir(folder).filePath(QStringLiteral("panel_color.jpg"));
    const QString normal = QDir(folder).filePath(QStringLiteral("panel_normal.png"));
    const QString arm = QDir(folder).filePath(armAsPng ? QStringLiteral("panel_arm.png")
                                                       : QStringLiteral("panel_arm.jpg"));
    const int width = side;
    const RowFunction colourPixels = [width](int y, uchar *rgb) {
        for (int x = 0; x < width; ++x) {
            const int grain = int(noise(quint32(x), quint32(y)) & 31) - 16;
            rgb[3 * x] = uchar(std::clamp(225 + grain, 0, 255));
            rgb[3 * x + 1] = uchar(std::clamp(95 + grain, 0, 255));
            rgb[3 * x + 2] = uchar(std::clamp(20 + grain / 2, 0, 255));
        }
    };
    const RowFunction normalPixels = [width](int y, uchar *rgb) {
        for (int x = 0; x < width; ++x) {
            const int wave = int(24.0 * std::sin(x * 0.02) * std::cos(y * 0.015));
            rgb[3 * x] = uchar(128 + wave);
            rgb[3 * x + 1] = uchar(128 - wave / 2 + int(noise(quint32(x), quint32(y)) & 3));
            rgb[3 * x + 2] = 250;
        }
    };
    const RowFunction armPixels = [width](int y, uchar *rgb) {
        for (int x = 0; x < width; ++x) {
            const quint32 n = noise(quint32(x), quint32(y));
            rgb[3 * x] = uchar(220 + (n & 15));
            rgb[3 * x + 1] = uchar(140 + int(30.0 * std::sin((x + y) * 0.01)) + int((n >> 8) & 7));
            rgb[3 * x + 2] = 0;
        }
    };
    if (!writeQuad(set.mesh) || !writeJpeg(colour, side, side, colourPixels)
        || !writePng(normal, side, side, normalPixels)
        || !(armAsPng ? writePng(arm, side, side, armPixels) : writeJpeg(arm, side, side, armPixels)))
        return std::nullopt;
    set.files << textureFile(colour, QStringLiteral("Base Color"), QString())
              << textureFile(normal, QStringLiteral("Normal"), QString())
              << textureFile(arm, QString(), QStringLiteral("ARM"));
    return set;
}

Settings armSettings()
{
    Settings settings;
    PackedMapRule rule;
    rule.aliases = {QStringLiteral("arm")};
    rule.red = QStringLiteral("ambient_occlusion");
    rule.green = QStringLiteral("roughness");
    rule.blue = QStringLiteral("metallic");
    settings.packedMaps.insert(QStringLiteral("ARM"), rule);
    return settings;
}

qint64 procStatusKiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// Linux resets the peak resident size when "5" is written to clear_refs.
bool resetPeakMemory()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

// The decoding alone, one texture after another: the five slots of the bound material
// through one preparation.
double decodeSetMs(const TextureSet &set)
{
    const PreviewScene bound = PreviewMaterialResolver::resolve(set.mesh, MeshImporter::load(set.mesh),
                                                                set.files, armSettings());
    QElapsedTimer timer;
    timer.start();
    PreviewTextureLoader::Preparation preparation;
    for (const PreviewMaterial &material : bound.materials) {
        for (int k = 0; k < 5; ++k) {
            const auto semantic = PreviewTextureSemantic(k);
            PreviewTextureLoader::decode(PreviewMaterialResolver::slot(material, semantic), semantic,
                                         preparation);
        }
    }
    return elapsedMs(timer);
}

// The floors of the decoding: what no reader of these files can skip. For a PNG the bare
// zlib inflate of its image data (into a small scratch buffer, nothing kept); for a JPEG
// libjpeg-turbo's own decode at the scale the preview decoder picks. The pictures of a
// set decode side by side, so the slowest one bounds a render.
double bareInflateMs(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1.0;
    QElapsedTimer timer;
    timer.start();
    file.read(8);
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return -1.0;
    std::vector<uchar> scratch(size_t(256) << 10);
    bool ended = false;
    while (!ended) {
        const QByteArray head = file.read(8);
        if (head.size() != 8)
            break;
        const quint32 length = (quint32(uchar(head[0])) << 24) | (quint32(uchar(head[1])) << 16)
            | (quint32(uchar(head[2])) << 8) | quint32(uchar(head[3]));
        QByteArray data = file.read(qint64(length));
        file.read(4);
        if (head.mid(4) == "IEND")
            break;
        if (head.mid(4) != "IDAT")
            continue;
        stream.next_in = reinterpret_cast<Bytef *>(data.data());
        stream.avail_in = uInt(data.size());
        while (stream.avail_in > 0 && !ended) {
            stream.next_out = scratch.data();
            stream.avail_out = uInt(scratch.size());
            const int status = inflate(&stream, Z_NO_FLUSH);
            ended = status == Z_STREAM_END;
            if (status != Z_OK && !ended) {
                inflateEnd(&stream);
                return -1.0;
            }
        }
    }
    inflateEnd(&stream);
    return ended ? elapsedMs(timer) : -1.0;
}

double bareJpegMs(const QString &path, int maxSide)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1.0;
    QElapsedTimer timer;
    timer.start();
    const QByteArray bytes = file.readAll();
    tjhandle handle = tjInitDecompress();
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.constData());
    if (tjDecompressHeader3(handle, data, (unsigned long)bytes.size(), &width, &height, &subsampling,
                            &colourspace)
        != 0) {
        tjDestroy(handle);
        return -1.0;
    }
    int count = 0;
    const tjscalingfactor *factors = tjGetScalingFactors(&count);
    int scaledWidth = width, scaledHeight = height;
    for (int i = 0; i < count; ++i) {
        const int w = TJSCALED(width, factors[i]);
        const int h = TJSCALED(height, factors[i]);
        if (factors[i].num <= factors[i].denom && std::max(w, h) >= std::min(maxSide, std::max(width, height))
            && w * qint64(h) < scaledWidth * qint64(scaledHeight)) {
            scaledWidth = w;
            scaledHeight = h;
        }
    }
    std::vector<uchar> pixels(size_t(scaledWidth) * size_t(scaledHeight) * 4);
    const int status = tjDecompress2(handle, data, (unsigned long)bytes.size(), pixels.data(),
                                     scaledWidth, 0, scaledHeight, TJPF_RGBA, 0);
    tjDestroy(handle);
    return status == 0 ? elapsedMs(timer) : -1.0;
}

// The slowest single picture of the set at its floor.
double slowestBareDecodeMs(const TextureSet &set)
{
    double slowest = 0.0;
    for (const IndexedFile &file : set.files) {
        const double ms = file.path.endsWith(QLatin1String(".png"))
            ? bareInflateMs(file.path)
            : bareJpegMs(file.path, PreviewTextureLoader::ThumbnailMaxSide);
        slowest = std::max(slowest, ms);
    }
    return slowest;
}

double processCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (double(usage.ru_utime.tv_sec) + double(usage.ru_stime.tv_sec)) * 1000.0
        + (double(usage.ru_utime.tv_usec) + double(usage.ru_stime.tv_usec)) / 1000.0;
}

struct SetResult
{
    double cpuMs = 0.0;
    double ms = 0.0;
    double peakMiB = 0.0;
    QImage image;
    QString error;
};

SetResult renderSet(const TextureSet &set, bool textured)
{
    SetResult result;
    resetPeakMemory();
    const qint64 base = procStatusKiB("VmRSS:");
    QElapsedTimer timer;
    timer.start();
    const double cpuStart = processCpuMs();
    const PreviewScene imported = MeshImporter::load(set.mesh);
    const PreviewScene bound = PreviewMaterialResolver::resolve(
        set.mesh, imported, textured ? set.files : QList<IndexedFile>(), armSettings());
    const PreviewThumbnailRenderer::Output output = PreviewThumbnailRenderer::render(bound);
    result.ms = elapsedMs(timer);
    result.cpuMs = processCpuMs() - cpuStart;
    result.peakMiB = double(procStatusKiB("VmHWM:") - base) / 1024.0;
    result.image = output.image;
    result.error = output.error;
    return result;
}

// The colour texture is orange: the middle of the textured thumbnail must be clearly
// warmer than the untextured grey one.
bool looksTextured(const QImage &image, const QImage &untextured)
{
    if (image.isNull() || untextured.isNull())
        return false;
    const QPoint middle(image.width() / 2, image.height() / 2);
    const QColor c = image.pixelColor(middle);
    const QColor grey = untextured.pixelColor(middle);
    return c.red() - c.blue() > grey.red() - grey.blue() + 40 && c.red() > c.green();
}

// Profiling aid: each picture of one texture set decoded alone, beside its floor, and the
// set's prefetch (the pictures side by side). The set is written to `folder` once.
int probeTextureSet(const QString &folder, int side, bool armAsPng)
{
    std::optional<TextureSet> set;
    if (QFileInfo::exists(QDir(folder).filePath(QStringLiteral("panel.obj")))) {
        set = TextureSet{QDir(folder).filePath(QStringLiteral("panel.obj")), {}};
        set->files << textureFile(QDir(folder).filePath(QStringLiteral("panel_color.jpg")),
                                  QStringLiteral("Base Color"), QString())
                   << textureFile(QDir(folder).filePath(QStringLiteral("panel_normal.png")),
                                  QStringLiteral("Normal"), QString())
                   << textureFile(QDir(folder).filePath(armAsPng ? QStringLiteral("panel_arm.png")
                                                                 : QStringLiteral("panel_arm.jpg")),
                                  QString(), QStringLiteral("ARM"));
    } else {
        set = writeTextureSet(folder, side, armAsPng);
    }
    if (!set)
        return 1;
    PreviewImageDecoder::Limits limits;
    for (const IndexedFile &file : set->files) {
        QElapsedTimer timer;
        timer.start();
        const PreviewImageDecoder::Result result = PreviewImageDecoder::decodeFile(file.path, limits);
        const double ms = elapsedMs(timer);
        const double floor = file.path.endsWith(QLatin1String(".png")) ? bareInflateMs(file.path)
                                                                      : bareJpegMs(file.path, 1024);
        std::printf("%-20s %6.1f ms (floor %6.1f) %dx%d\n", qPrintable(file.name), ms, floor,
                    result.image.width(), result.image.height());
    }
    const PreviewScene bound = PreviewMaterialResolver::resolve(set->mesh, MeshImporter::load(set->mesh),
                                                                set->files, armSettings());
    QList<PreviewTextureLoader::Slot> requested;
    for (const PreviewMaterial &material : bound.materials)
        for (int k = 0; k < 5; ++k)
            requested.append({PreviewMaterialResolver::slot(material, PreviewTextureSemantic(k)),
                          PreviewTextureSemantic(k)});
    QElapsedTimer timer;
    timer.start();
    PreviewTextureLoader::Preparation preparation;
    PreviewTextureLoader::prefetch(requested, preparation);
    const double prefetchMs = elapsedMs(timer);
    for (const auto &slot : requested)
        PreviewTextureLoader::decode(slot.ref, slot.semantic, preparation);
    std::printf("prefetch %.1f ms, then the slots %.1f ms; %lld sources\n", prefetchMs,
                elapsedMs(timer) - prefetchMs, qint64(preparation.sourceCount()));
    return 0;
}

int benchmarkTextureSets(int iterations, bool with8k, bool with16k, const QString &outputDir)
{
    QTemporaryDir folder;
    std::printf("\nTexture sets on a quad (colour JPEG, normal PNG, packed ARM map), bound as the "
                "service binds them; peak memory above the process's base\n");
    std::printf("%-18s %10s %10s %8s %10s %9s %14s %15s %13s %9s\n", "set", "generate s", "median ms",
                "cpu ms", "decode ms", "peak MiB", "untextured ms", "untextured MiB",
                "bare decode", "floor ms");
    struct Case
    {
        const char *name;
        int side;
        bool armAsPng;
        int runs;
    };
    QList<Case> cases = {{"2K, ARM as JPEG", 2048, false, iterations}};
    if (with8k) {
        cases << Case{"8K, ARM as JPEG", 8192, false, std::max(1, iterations / 3)}
              << Case{"8K, ARM as PNG", 8192, true, std::max(1, iterations / 3)};
    }
    if (with16k)
        cases << Case{"16K, ARM as JPEG", 16384, false, 1};
    int failures = 0;
    for (const Case &c : cases) {
        QElapsedTimer timer;
        timer.start();
        const QString setFolder = folder.filePath(QString::number(c.side) + (c.armAsPng ? "png" : "jpg"));
        const std::optional<TextureSet> set = writeTextureSet(setFolder, c.side, c.armAsPng);
        const double generateSeconds = elapsedMs(timer) / 1000.0;
        if (!set) {
            std::printf("%-26s could not be written\n", c.name);
            ++failures;
            continue;
        }
        QList<double> times;
        QList<double> cpuTimes;
        double peak = 0.0;
        SetResult last;
        for (int i = 0; i < c.runs; ++i) {
            last = renderSet(*set, true);
            times << last.ms;
            cpuTimes << last.cpuMs;
            peak = std::max(peak, last.peakMiB);
        }
        QList<double> floorTimes;
        QImage untextured;
        double floorPeak = 0.0;
        for (int i = 0; i < std::min(c.runs, 3); ++i) {
            const SetResult bare = renderSet(*set, false);
            floorTimes << bare.ms;
            floorPeak = std::max(floorPeak, bare.peakMiB);
            untextured = bare.image;
        }
        const double decodeMs = decodeSetMs(*set);
        // The floor: the slowest picture's bare decode plus the untextured render.
        QList<double> bareTimes;
        for (int i = 0; i < std::min(c.runs, 3); ++i)
            bareTimes << slowestBareDecodeMs(*set);
        const double bareMs = median(bareTimes);
        const bool textured = looksTextured(last.image, untextured);
        std::printf("%-18s %10.1f %10.1f %8.0f %10.1f %9.0f %14.1f %15.0f %13.1f %9.1f%s\n", c.name,
                    generateSeconds, median(times), median(cpuTimes), decodeMs, peak,
                    median(floorTimes), floorPeak, bareMs, bareMs + median(floorTimes),
                    textured ? "" : "  NOT TEXTURED");
        if (!textured) {
            ++failures;
            if (!last.error.isEmpty())
                std::printf("  error: %s\n", qPrintable(last.error));
        }
        last.image.save(QDir(outputDir).filePath(QStringLiteral("panel_%1.png").arg(c.side)));
        QDir(setFolder).removeRecursively();
    }
    return failures;
}

// The first thumbnail of a fresh process: started again as a child, it loads the
// environment, imports, binds, renders and stores one small mesh, one step after
// another, and reports how long that took from the start of main.
int firstThumbnailInlineChild(const QElapsedTimer &sinceMain, const QString &mesh)
{
    const double startMs = elapsedMs(sinceMain);
    PreviewEnvironmentLoader::defaultEnvironment();
    const double environmentMs = elapsedMs(sinceMain);
    const PreviewScene imported = MeshImporter::load(mesh);
    const PreviewScene bound =
        PreviewMaterialResolver::resolve(mesh, imported, libraryTextures(mesh), Settings{});
    const double importMs = elapsedMs(sinceMain);
    const PreviewThumbnailRenderer::Output output = PreviewThumbnailRenderer::render(bound);
    const double renderMs = elapsedMs(sinceMain);
    std::fprintf(stderr, "application %.1f, environment %.1f, import %.1f, render %.1f ms\n",
                 startMs, environmentMs - startMs, importMs - environmentMs, renderMs - importMs);
    const auto key = PreviewThumbnailCache::makeKey(mesh, QStringLiteral("bench"),
                                                    PreviewMaterialResolver::materialState(bound));
    const bool stored = key && PreviewThumbnailCache::store(*key, output.image);
    std::printf("%.1f\n", elapsedMs(sinceMain));
    return stored ? 0 : 1;
}

using Service = PreviewThumbnailService;
Service::RenderResult renderAndStore(const QString &path, const PreviewScene &scene,
                                     const PreviewThumbnailCache::MaterialState &state,
                                     const QString &signature);

// The same through the thumbnail service as the application runs it: the renderer's
// warm-up starts on the render thread when the import starts.
int firstThumbnailServiceChild(const QElapsedTimer &sinceMain, const QString &mesh)
{
    // A thumbnail or key an earlier run stored would answer without any render.
    QDir(PreviewThumbnailCache::cacheDirectory()).removeRecursively();
    PreviewSceneCache sceneCache(268435456);
    // When the render began (the import and the warm-up behind it) and ended (the store).
    double renderStartMs = 0.0;
    double renderEndMs = 0.0;
    Service service(sceneCache,
                    Service::MaterialRenderFunction(
                        [&](const QString &path, const PreviewScene &scene,
                            const PreviewThumbnailCache::MaterialState &state, const QString &signature) {
                            renderStartMs = elapsedMs(sinceMain);
                            const Service::RenderResult result = renderAndStore(path, scene, state, signature);
                            renderEndMs = elapsedMs(sinceMain);
                            return result;
                        }),
                    4);
    service.setRenderWarmUp(&PreviewThumbnailRenderer::warmUp);
    bool succeeded = false;
    QString error;
    QEventLoop loop;
    QObject::connect(&service, &Service::finished, &service,
                     [&](const QString &, const QString &, bool success, const QString &message) {
                         succeeded = success;
                         error = message;
                         loop.quit();
                     });
    const double startMs = elapsedMs(sinceMain);
    service.request(mesh, libraryTextures(mesh), Settings{}, Service::Priority);
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    std::fprintf(stderr,
                 "application %.1f, import and warm-up side by side %.1f, render and store %.1f ms%s%s\n",
                 startMs, renderStartMs - startMs, renderEndMs - renderStartMs,
                 succeeded ? "" : "; failed: ", qPrintable(error));
    std::printf("%.1f\n", elapsedMs(sinceMain));
    return succeeded ? 0 : 1;
}

// The floor of a fresh process's first render: QGuiApplication, an offscreen surface,
// a QRhi with its GL context and one full-screen draw of the small composite program
// into a 256x256 target, read back. No import, no environment, no PBR program.
int bareFirstDrawChild(const QElapsedTimer &sinceMain)
{
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    std::unique_ptr<QOffscreenSurface> surface(QRhiGles2InitParams::newFallbackSurface(format));
    QRhiGles2InitParams params;
    params.format = format;
    params.fallbackSurface = surface.get();
    std::unique_ptr<QRhi> rhi(QRhi::create(QRhi::OpenGLES2, &params));
    if (!rhi)
        return 1;
    const QSize size(256, 256);
    std::unique_ptr<QRhiTexture> target(rhi->newTexture(
        QRhiTexture::RGBA8, size, 1, QRhiTexture::RenderTarget | QRhiTexture::UsedAsTransferSource));
    std::unique_ptr<QRhiTexture> input(rhi->newTexture(QRhiTexture::RGBA8, size));
    std::unique_ptr<QRhiSampler> sampler(rhi->newSampler(QRhiSampler::Linear, QRhiSampler::Linear,
                                                         QRhiSampler::None, QRhiSampler::ClampToEdge,
                                                         QRhiSampler::ClampToEdge));
    std::unique_ptr<QRhiBuffer> uniforms(
        rhi->newBuffer(QRhiBuffer::Dynamic, QRhiBuffer::UniformBuffer, 256));
    if (!target->create() || !input->create() || !sampler->create() || !uniforms->create())
        return 1;
    std::unique_ptr<QRhiTextureRenderTarget> renderTarget(
        rhi->newTextureRenderTarget(QRhiTextureRenderTargetDescription(QRhiColorAttachment(target.get()))));
    std::unique_ptr<QRhiRenderPassDescriptor> pass(renderTarget->newCompatibleRenderPassDescriptor());
    renderTarget->setRenderPassDescriptor(pass.get());
    if (!renderTarget->create())
        return 1;
    const auto stages = QRhiShaderResourceBinding::VertexStage | QRhiShaderResourceBinding::FragmentStage;
    std::unique_ptr<QRhiShaderResourceBindings> bindings(rhi->newShaderResourceBindings());
    bindings->setBindings(
        {QRhiShaderResourceBinding::uniformBuffer(0, stages, uniforms.get()),
         QRhiShaderResourceBinding::sampledTexture(1, QRhiShaderResourceBinding::FragmentStage,
                                                   input.get(), sampler.get()),
         QRhiShaderResourceBinding::sampledTexture(2, QRhiShaderResourceBinding::FragmentStage,
                                                   input.get(), sampler.get())});
    std::unique_ptr<QRhiGraphicsPipeline> pipeline(rhi->newGraphicsPipeline());
    pipeline->setShaderStages({{QRhiShaderStage::Vertex, previewReadabilityVertexShader()},
                               {QRhiShaderStage::Fragment, previewReadabilityFragmentShader()}});
    pipeline->setShaderResourceBindings(bindings.get());
    pipeline->setRenderPassDescriptor(pass.get());
    if (!bindings->create() || !pipeline->create())
        return 1;
    QRhiCommandBuffer *cb = nullptr;
    if (rhi->beginOffscreenFrame(&cb) != QRhi::FrameOpSuccess)
        return 1;
    QRhiReadbackResult readback;
    QRhiResourceUpdateBatch *batch = rhi->nextResourceUpdateBatch();
    cb->beginPass(renderTarget.get(), Qt::black, {1.0f, 0}, batch);
    cb->setGraphicsPipeline(pipeline.get());
    cb->setViewport(QRhiViewport(0, 0, 256, 256));
    cb->setShaderResources(bindings.get());
    cb->draw(3);
    QRhiResourceUpdateBatch *readbackBatch = rhi->nextResourceUpdateBatch();
    readbackBatch->readBackTexture(QRhiReadbackDescription(target.get()), &readback);
    cb->endPass(readbackBatch);
    rhi->endOffscreenFrame();
    rhi->finish();
    std::printf("%.1f\n", elapsedMs(sinceMain));
    return readback.data.size() == 256 * 256 * 4 ? 0 : 1;
}

int benchmarkFirstThumbnail(const QString &mesh)
{
    std::printf("\nFirst thumbnail in a fresh process (%s, environment on disk), ms from main() to "
                "the stored WebP, median of 5 runs each, interleaved:\n",
                qPrintable(QFileInfo(mesh).fileName()));
    // Interleaved so that a change of machine load touches every variant alike.
    QList<double> service, inline_, bare;
    QByteArray serviceBreakdown, inlineBreakdown;
    int failures = 0;
    auto run = [&failures](const QStringList &arguments, QList<double> &times, QByteArray *breakdown) {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), arguments);
        if (!child.waitForFinished(60000) || child.exitCode() != 0) {
            ++failures;
            return;
        }
        times << child.readAllStandardOutput().trimmed().toDouble();
        if (breakdown && breakdown->isEmpty())
            *breakdown = child.readAllStandardError().trimmed().split('\n').last();
    };
    for (int i = 0; i < 5; ++i) {
        run({QStringLiteral("--first-thumbnail"), mesh}, service, &serviceBreakdown);
        run({QStringLiteral("--first-thumbnail-inline"), mesh}, inline_, &inlineBreakdown);
        run({QStringLiteral("--bare-first-draw")}, bare, nullptr);
    }
    auto list = [](const QList<double> &times) {
        QStringList parts;
        for (double t : times)
            parts << QString::number(t, 'f', 0);
        return parts.join(QLatin1Char(' '));
    };
    std::printf("  through the service (renderer warm-up beside the import): %7.1f  (%s)\n",
                median(service), qPrintable(list(service)));
    std::printf("    %s\n", serviceBreakdown.constData());
    std::printf("  one step after another, no warm-up:                       %7.1f  (%s)\n",
                median(inline_), qPrintable(list(inline_)));
    std::printf("    %s\n", inlineBreakdown.constData());
    std::printf("  floor: bare QRhi start and one small draw, no import:      %7.1f  (%s)\n",
                median(bare), qPrintable(list(bare)));
    return failures;
}

// The service part ---------------------------------------------------------

using Service = PreviewThumbnailService;

bool copyTree(const QString &from, const QString &to)
{
    if (!QDir().mkpath(to))
        return false;
    for (const QFileInfo &entry :
         QDir(from).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString target = QDir(to).filePath(entry.fileName());
        if (entry.isDir() ? !copyTree(entry.filePath(), target)
                          : !QFile::copy(entry.filePath(), target))
            return false;
    }
    return true;
}

// The application's render function: render, then store the WebP under the
// key the import job worked out.
Service::RenderResult renderAndStore(const QString &path, const PreviewScene &scene,
                                     const PreviewThumbnailCache::MaterialState &state,
                                     const QString &signature)
{
    Service::RenderResult result;
    const PreviewThumbnailRenderer::Output output = PreviewThumbnailRenderer::render(scene);
    if (output.image.isNull()) {
        result.error = output.error;
        return result;
    }
    const auto key = PreviewThumbnailCache::makeKey(path, signature, state);
    if (!key || !PreviewThumbnailCache::store(*key, output.image)) {
        result.error = QStringLiteral("WebP thumbnail storage is unavailable.");
        return result;
    }
    result.thumbnailPath = PreviewThumbnailCache::pathForKey(*key);
    result.success = !result.thumbnailPath.isEmpty();
    return result;
}

struct ServicePass
{
    double seconds = 0.0;
    int succeeded = 0;
    QString firstError;
    Service::Stats stats;
};

ServicePass runServicePass(PreviewSceneCache &sceneCache, const QStringList &meshes,
                           const QList<QList<IndexedFile>> &files)
{
    ServicePass pass;
    Service service(sceneCache, Service::MaterialRenderFunction(renderAndStore), 4);
    int finished = 0;
    QEventLoop loop;
    QObject::connect(&service, &Service::finished, &service,
                     [&](const QString &, const QString &, bool success, const QString &error) {
                         ++finished;
                         pass.succeeded += success ? 1 : 0;
                         if (!success && pass.firstError.isEmpty())
                             pass.firstError = error;
                         if (finished == meshes.size())
                             loop.quit();
                     });
    QElapsedTimer timer;
    timer.start();
    for (qsizetype i = 0; i < meshes.size(); ++i)
        service.request(meshes.at(i), files.at(i), Settings{}, Service::Background);
    QTimer::singleShot(30 * 60 * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    pass.seconds = double(timer.nsecsElapsed()) / 1e9;
    pass.stats = service.stats();
    return pass;
}

void printServicePass(const char *label, const ServicePass &pass, qsizetype count)
{
    std::printf("%s: %lld in %.2f s = %.1f thumbnails/s (succeeded %d, disk cache hits %llu, "
                "most parallel imports %d)\n",
                label, qint64(count), pass.seconds, double(count) / pass.seconds, pass.succeeded,
                static_cast<unsigned long long>(pass.stats.cacheHits), pass.stats.maxActiveImports);
    if (!pass.firstError.isEmpty())
        std::printf("  first failure: %s\n", qPrintable(pass.firstError));
}

// M copies of the fixture meshes, each in its own folder with its neighbours
// (materials, textures), so every request is a distinct file.
int benchmarkService(const QStringList &fixtureMeshes, const QString &fixtures, int count)
{
    QLoggingCategory::setFilterRules(QStringLiteral("kolvex.thumbnail.debug=false"));
    QTemporaryDir library;
    QStringList meshes;
    QList<QList<IndexedFile>> files;
    for (int i = 0; i < count; ++i) {
        const QString fixture = fixtureMeshes.at(i % fixtureMeshes.size());
        const QFileInfo info(fixture);
        const QString folder = library.filePath(QStringLiteral("asset%1").arg(i));
        const bool ownFolder = QDir::cleanPath(info.absolutePath()) != QDir::cleanPath(fixtures);
        if (ownFolder ? !copyTree(info.absolutePath(), folder)
                      : !(QDir().mkpath(folder)
                          && QFile::copy(fixture, QDir(folder).filePath(info.fileName())))) {
            std::fprintf(stderr, "Cannot copy %s\n", qPrintable(fixture));
            return 1;
        }
        const QString mesh = QDir(folder).filePath(info.fileName());
        const QList<IndexedFile> textures = libraryTextures(mesh);
        meshes << mesh;
        files << textures;
    }

    std::printf("\nThumbnail service: %d distinct meshes (copies of the %lld meshes above) "
                "submitted at once\n",
                count, qint64(fixtureMeshes.size()));
    PreviewSceneCache sceneCache(268435456);
    const ServicePass rendered = runServicePass(sceneCache, meshes, files);
    printServicePass("import, bind, render, WebP store", rendered, count);
    const ServicePass cached = runServicePass(sceneCache, meshes, files);
    printServicePass("all in the disk cache, scenes cached (no import, no render)", cached, count);
    // A restart: an empty scene cache. The remembered keys answer without importing.
    PreviewSceneCache emptyCache(268435456);
    const ServicePass fresh = runServicePass(emptyCache, meshes, files);
    printServicePass("all in the disk cache after a restart (remembered keys)", fresh, count);
    std::printf("  %.2f ms per thumbnail; scene-cache lookups (imports): %lld\n",
                fresh.seconds * 1000.0 / count, emptyCache.stats().lookups);
    return rendered.succeeded == count && cached.succeeded == count && fresh.succeeded == count
            && emptyCache.stats().lookups == 0
        ? 0
        : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QElapsedTimer sinceMain;
    sinceMain.start();
    QGuiApplication app(argc, argv);
    QStringList args = app.arguments();
    if ((args.size() == 4 || args.size() == 5) && args.at(1) == QLatin1String("--probe-set"))
        return probeTextureSet(args.at(2), args.at(3).toInt(),
                               args.size() == 5 && args.at(4) == QLatin1String("png"));
    if (args.size() == 2 && args.at(1) == QLatin1String("--bare-first-draw"))
        return bareFirstDrawChild(sinceMain);
    if (args.size() == 3 && args.at(1) == QLatin1String("--first-thumbnail")) {
        QStandardPaths::setTestModeEnabled(true);
        return firstThumbnailServiceChild(sinceMain, args.at(2));
    }
    if (args.size() == 3 && args.at(1) == QLatin1String("--first-thumbnail-inline")) {
        QStandardPaths::setTestModeEnabled(true);
        return firstThumbnailInlineChild(sinceMain, args.at(2));
    }
    const bool with16k = !args.removeAll(QStringLiteral("--no-16k"));
    const bool with8k = !args.removeAll(QStringLiteral("--no-8k"));
    // Texture sets alone, for profiling them.
    const bool onlySets = args.removeAll(QStringLiteral("--only-sets"));
    // The first thumbnail of a fresh process alone.
    const bool onlyFirst = args.removeAll(QStringLiteral("--only-first"));
    const int serviceMeshes = args.size() > 3 ? std::max(1, args.at(3).toInt()) : 32;
    // The service part stores thumbnails: keep them out of the real cache folder.
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    qunsetenv("XDG_CACHE_HOME");
    QStandardPaths::setTestModeEnabled(true);
    const int iterations = args.size() > 1 ? std::max(1, args.at(1).toInt()) : 10;
    const QString outputDir = args.size() > 2 ? args.at(2)
                                              : QDir::current().filePath("thumbnail-bench");
    if (!QDir().mkpath(outputDir)) {
        std::fprintf(stderr, "Cannot create %s\n", qPrintable(outputDir));
        return 1;
    }

    // From the source tree wherever the program runs (a relative __FILE__ found them only
    // when started from the build folder, and the small meshes were silently left out).
    const QString fixtures = QStringLiteral(KOLVEX_SOURCE_DIR "/tests/preview/data");
    QStringList meshes;
    for (const char *name : {"chair/chair.obj", "scene/scene.gltf", "embedded.glb",
                             "mirrored_quad.gltf", "bare.obj"}) {
        const QString path = QDir::cleanPath(fixtures + "/" + QString::fromLatin1(name));
        if (QFileInfo::exists(path))
            meshes << path;
    }
    QTemporaryDir generated;
    const QString knot = generated.filePath("torus_knot_100k.obj");
    if (!generated.isValid() || !writeTorusKnot(knot)) {
        std::fprintf(stderr, "Cannot write the generated mesh\n");
        return 1;
    }
    meshes << knot;
    if (meshes.size() < 2) {
        std::fprintf(stderr, "The fixture meshes are missing from %s\n", qPrintable(fixtures));
        return 1;
    }

    // The once-per-process costs, kept out of the medians.
    QElapsedTimer timer;
    timer.start();
    PreviewEnvironmentLoader::defaultEnvironment();
    const double environmentMs = elapsedMs(timer);

    std::printf("Thumbnail benchmark: %d iterations per mesh, median ms per thumbnail\n", iterations);
    std::printf("default environment build (once per process): %.1f ms\n", environmentMs);
    std::printf("%-22s %9s %9s %9s %9s %9s %9s\n", "mesh", "triangles", "assimp", "import+bind",
                "render", "encode", "total");
    int failures = 0;
    if (onlySets)
        return benchmarkTextureSets(iterations, with8k, with16k, outputDir) == 0 ? 0 : 1;
    if (onlyFirst)
        return benchmarkFirstThumbnail(meshes.first()) + benchmarkFirstThumbnail(knot) == 0 ? 0 : 1;
    bool first = true;
    for (const QString &path : meshes) {
        QList<double> assimpTimes, importTimes, renderTimes, encodeTimes;
        PreviewThumbnailRenderer::Output last;
        qsizetype triangles = 0;
        for (int i = 0; i < iterations + 1; ++i) {
            timer.restart();
            {
                Assimp::Importer importer;
                importer.ReadFile(QFile::encodeName(path).constData(),
                                  aiProcess_CalcTangentSpace | aiProcess_Triangulate
                                      | aiProcess_ValidateDataStructure);
            }
            const double assimpMs = elapsedMs(timer);

            // Imported and bound to its loose textures, as the thumbnail service does.
            timer.restart();
            const PreviewScene scene = PreviewMaterialResolver::resolve(
                path, MeshImporter::load(path), libraryTextures(path), Settings{});
            const double importMs = elapsedMs(timer);
            triangles = triangleCount(scene);

            timer.restart();
            last = PreviewThumbnailRenderer::render(scene);
            const double renderMs = elapsedMs(timer);
            if (first) {
                std::printf("first render in the process (surface, GL start-up): %.1f ms\n", renderMs);
                first = false;
            }

            double encodeMs = 0.0;
            if (!last.image.isNull()) {
                timer.restart();
                uint8_t *webp = nullptr;
                const size_t size = WebPEncodeRGBA(last.image.constBits(), last.image.width(),
                                                   last.image.height(),
                                                   int(last.image.bytesPerLine()), 85.0f, &webp);
                encodeMs = elapsedMs(timer);
                WebPFree(webp);
                if (size == 0)
                    ++failures;
            }
            // The first round warms caches (and Assimp's start-up) and is not counted.
            if (i == 0)
                continue;
            assimpTimes << assimpMs;
            importTimes << importMs;
            renderTimes << renderMs;
            encodeTimes << encodeMs;
        }
        const QString name = QFileInfo(path).fileName();
        if (last.image.isNull()) {
            ++failures;
            std::printf("%-22s failed: %s\n", qPrintable(name), qPrintable(last.error));
            continue;
        }
        const QString png = QDir(outputDir).filePath(QFileInfo(path).completeBaseName() + ".png");
        last.image.save(png);
        const double total = median(importTimes) + median(renderTimes) + median(encodeTimes);
        std::printf("%-22s %9lld %9.2f %9.2f %9.2f %9.2f %9.2f\n", qPrintable(name),
                    qint64(triangles), median(assimpTimes), median(importTimes),
                    median(renderTimes), median(encodeTimes), total);
    }
    std::printf("thumbnails written to %s\n", qPrintable(QDir(outputDir).absolutePath()));
    failures += benchmarkFirstThumbnail(meshes.first());
    failures += benchmarkFirstThumbnail(knot);
    failures += benchmarkTextureSets(iterations, with8k, with16k, outputDir);
    const int serviceFailures = benchmarkService(meshes, QDir::cleanPath(fixtures), serviceMeshes);
    return failures == 0 && serviceFailures == 0 ? 0 : 1;
}
