#pragma once

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QString>
#include <QTextStream>

#include <cstdio>

// The synthetic library the scan and first-run benchmarks work on: texture
// sets with channel suffixes, resolutions, ARM maps and previews, meshes with
// LODs and a Textures folder (some with UDIM tiles), HDRI families with JPG
// previews, USD assets with a "0" layer folder, and archives, in that
// rotation by the number in their names until `target` files exist; the
// first few numbers are the probes of probeNumbers(). Files are sparse:
// sizes are real, contents empty.
//
// Or, as the layout `FlatSets`, one folder of texture sets side by side
// ("set_a00000_diff_2k.jpg", "set_a00000_nor_gl_2k.png",
// "set_a00000_rough_2k.jpg" and the bare-named "set_a00000.png"), four files
// a set: a flat download folder, where one folder holds many assets.
class LibraryGenerator
{
public:
    enum class Layout { Mixed, FlatSets };

    LibraryGenerator(const QString &root, qint64 target, Layout layout = Layout::Mixed)
        : m_root(root)
        , m_target(target)
        , m_layout(layout)
    {
    }

    static constexpr int kFilesPerFlatSet = 4;

    bool generate()
    {
        if (m_layout == Layout::FlatSets)
            return generateFlatSets();
        static const char *const materials[] = {"Wood", "Stone", "Metal", "Fabric", "Brick",
                                                "Concrete", "Leather", "Marble", "Plaster", "Tiles"};
        static const char *const channels[] = {"BaseColor", "Normal_GL", "Roughness",
                                               "Metallic", "AO", "Height"};
        static const char *const resolutions[] = {"1K", "2K", "4K", "8K"};
        const QList<int> firstNumbers = probeNumbers();
        const QSet<int> probed(firstNumbers.cbegin(), firstNumbers.cend());
        int next = 0;
        for (qsizetype made = 0; m_count < m_target; ++made) {
            int n = 0;
            if (made < firstNumbers.size()) {
                n = firstNumbers.at(made);
            } else {
                while (probed.contains(next))
                    ++next;
                n = next++;
            }
            const int kind = n % 10;
            const QString base = QStringLiteral("%1_%2").arg(QLatin1String(materials[n % 10])).arg(n, 5, 10, QLatin1Char('0'));
            if (kind < 4) {
                // Texture set: channels at one resolution, a packed map and a preview.
                const QString res = QLatin1String(resolutions[n % 4]);
                const QString dir = QStringLiteral("Materials/%1/%2").arg(QLatin1String(materials[n % 10]), base);
                for (const char *channel : channels)
                    file(dir, QStringLiteral("%1_%2_%3.png").arg(base, QLatin1String(channel), res));
                file(dir, QStringLiteral("%1_ARM_%2.png").arg(base, res));
                file(dir, QStringLiteral("%1_preview.jpg").arg(base));
            } else if (kind < 7) {
                // Mesh with LODs and a Textures folder, some with UDIM tiles.
                const QString dir = QStringLiteral("Models/%1").arg(base);
                file(dir, QStringLiteral("%1.fbx").arg(base), 200000);
                file(dir, QStringLiteral("%1_LOD1.fbx").arg(base), 100000);
                file(dir, QStringLiteral("%1_LOD2.fbx").arg(base), 50000);
                const QString textures = dir + QStringLiteral("/Textures");
                if (kind == 6) {
                    for (int tile = 1001; tile <= 1004; ++tile) {
                        file(textures, QStringLiteral("%1_BaseColor.%2.png").arg(base).arg(tile));
                        file(textures, QStringLiteral("%1_Normal.%2.png").arg(base).arg(tile));
                    }
                } else {
                    file(textures, QStringLiteral("%1_BaseColor.png").arg(base));
                    file(textures, QStringLiteral("%1_Normal.png").arg(base));
                    file(textures, QStringLiteral("%1_ORM.png").arg(base));
                }
                file(dir, QStringLiteral("%1_render.jpg").arg(base));
            } else if (kind < 9) {
                // HDRI family: resolutions in subfolders, JPG previews beside them.
                const QString dir = QStringLiteral("HDRIs/%1").arg(base);
                file(dir + QStringLiteral("/2k"), QStringLiteral("%1_2k.hdr").arg(base), 4000000);
                file(dir + QStringLiteral("/4k"), QStringLiteral("%1_4k.exr").arg(base), 16000000);
                file(dir + QStringLiteral("/4k"), QStringLiteral("%1_preview.jpg").arg(base));
            } else {
                // A USD asset with its layer folder, and an archive.
                const QString dir = QStringLiteral("USD/%1").arg(base);
                file(dir, QStringLiteral("%1.usdc").arg(base), 300000);
                file(dir + QStringLiteral("/0"), QStringLiteral("%1_albedo.png").arg(base));
                file(dir + QStringLiteral("/0"), QStringLiteral("%1_roughness.png").arg(base));
                file(dir, QStringLiteral("%1_source.zip").arg(base), 900000);
            }
            if (!m_ok)
                return false;
        }
        return true;
    }

    // The numbers of the sets made first, whatever the size, so that the
    // smallest library already holds every form of number the largest
    // (200,000 files, numbers up to about 29,400) gives its names, each in
    // every kind of set: numbers a UDIM tile could be (1001-1999: a
    // numbered mesh, "Wood_01010"), numbers a resolution could be (256 to
    // 16384), and numbers of five digits. The rest follow from 0 up.
    static QList<int> probeNumbers()
    {
        QList<int> numbers;
        for (const int first : {1001, 1990, 10000})
            for (int n = first; n < first + 10; ++n)
                numbers.append(n);
        for (int power = 256; power <= 16384; power *= 2) {
            if (!numbers.contains(power))
                numbers.append(power);
        }
        return numbers;
    }

    // Generates the library of `target` files in `root`, or reuses the one
    // generated there before for the same count (a marker beside `root`, in
    // `work`, says so and names one of its textures).
    static bool prepare(const QString &work, const QString &root, qint64 target,
                        QString *someTexture, QTextStream &out, Layout layout = Layout::Mixed)
    {
        const QString marker = QDir(work).filePath(
            // "-r2": the mixed layout's names since its probe numbers.
            QString::fromLatin1(layout == Layout::FlatSets ? "generated-%1-flat" : "generated-%1-r2")
                .arg(target));
        if (QFile::exists(marker) && QFileInfo(root).isDir()) {
            QFile file(marker);
            if (file.open(QIODevice::ReadOnly))
                *someTexture = QString::fromUtf8(file.readAll()).trimmed();
            out << "reusing the library in " << root << Qt::endl;
            return true;
        }
        QElapsedTimer timer;
        timer.start();
        // Markers of the other layout stay: each layout has its own root.
        const QString markers = layout == Layout::FlatSets ? QStringLiteral("generated-*-flat")
                                                           : QStringLiteral("generated-*");
        for (const QString &old : QDir(work).entryList({markers})) {
            if ((layout == Layout::FlatSets) == old.endsWith(QLatin1String("-flat")))
                QFile::remove(QDir(work).filePath(old));
        }
        QDir(root).removeRecursively();
        LibraryGenerator generator(root, target, layout);
        if (!generator.generate())
            return false;
        *someTexture = generator.someTexture();
        QFile file(marker);
        if (file.open(QIODevice::WriteOnly))
            file.write(someTexture->toUtf8());
        out << "generated " << generator.count() << " files in " << root << " ("
            << QString::number(timer.elapsed() / 1000.0, 'f', 1) << " s)" << Qt::endl;
        return true;
    }

    qint64 count() const { return m_count; }
    QString someTexture() const { return m_someTexture; }

private:
    bool generateFlatSets()
    {
        const QString dir = QStringLiteral("flat");
        for (qint64 n = 0; m_count < m_target; ++n) {
            const QString base = QStringLiteral("set_a%1").arg(n, 5, 10, QLatin1Char('0'));
            file(dir, base + QStringLiteral("_diff_2k.jpg"));
            file(dir, base + QStringLiteral("_nor_gl_2k.png"));
            file(dir, base + QStringLiteral("_rough_2k.jpg"));
            file(dir, base + QStringLiteral(".png"));
            if (!m_ok)
                return false;
        }
        return true;
    }

    void file(const QString &dir, const QString &name, qint64 size = 40000)
    {
        if (!m_ok || m_count >= m_target)
            return;
        const QString folder = m_root + QLatin1Char('/') + dir;
        if (!m_made.contains(folder)) {
            m_ok = QDir().mkpath(folder);
            m_made.insert(folder);
        }
        QFile f(folder + QLatin1Char('/') + name);
        m_ok = m_ok && f.open(QIODevice::WriteOnly) && f.resize(size);
        if (!m_ok) {
            std::fprintf(stderr, "cannot create %s\n", qPrintable(f.fileName()));
            return;
        }
        if (m_someTexture.isEmpty()
            && (name.endsWith(QLatin1String("_Roughness_2K.png"))
                || name.endsWith(QLatin1String("_rough_2k.jpg"))))
            m_someTexture = f.fileName();
        ++m_count;
    }

    QString m_root;
    qint64 m_target;
    Layout m_layout;
    qint64 m_count = 0;
    bool m_ok = true;
    QSet<QString> m_made;
    QString m_someTexture;
};

