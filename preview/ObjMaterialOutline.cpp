#include "preview/ObjMaterialOutline.h"

#include <cstring>

namespace {

// The importer ends a line at each of these, and looks at the first byte of
// a line only to tell its statement.
bool endsLine(char c)
{
    return c == '\n' || c == '\r' || c == '\0' || c == '\f';
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n';
}

QByteArrayView trimmed(QByteArrayView text)
{
    while (!text.isEmpty() && isBlank(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && isBlank(text.back()))
        text.chop(1);
    return text;
}

// A statement the importer reads a name or number after (usemtl, mtllib, g,
// o, s, mg...) written without one: what the importer then takes for its
// argument the outline does not guess.
bool lacksArgument(QByteArrayView line)
{
    if (line.isEmpty() || !QByteArrayView("umgso").contains(line.front()))
        return false;
    qsizetype at = 0;
    while (at < line.size() && line.at(at) != ' ' && line.at(at) != '\t' && !endsLine(line.at(at)))
        ++at;
    return trimmed(line.sliced(at)).isEmpty();
}

// The material a `usemtl` line names as the importer reads it (the rest of
// the line, trimmed); none for any other line.
std::optional<QByteArrayView> usedMaterial(QByteArrayView line)
{
    if (!line.isEmpty() && endsLine(line.back()))
        line.chop(1);
    static constexpr QByteArrayView keyword("usemtl");
    if (!line.startsWith(keyword) || line.size() == keyword.size()
        || (line.at(keyword.size()) != ' ' && line.at(keyword.size()) != '\t'))
        return std::nullopt;
    return trimmed(line.sliced(keyword.size()));
}

// The number of vertex references of an element line in the plain form every
// exporter writes ("f 1/2/3 -4//5 ..."); -1 for any other form, whose meaning
// to the importer (an empty element it drops, an index it refuses) the
// outline does not guess.
int plainReferences(QByteArrayView line)
{
    if (!line.isEmpty() && endsLine(line.back()))
        line.chop(1);
    qsizetype at = 1;
    if (at >= line.size() || (line.at(at) != ' ' && line.at(at) != '\t'))
        return -1;
    int references = 0;
    while (at < line.size()) {
        while (at < line.size() && (line.at(at) == ' ' || line.at(at) == '\t'))
            ++at;
        if (at == line.size())
            break;
        // One reference: up to three indices joined by slashes, the first
        // given and none of them 0.
        for (int part = 0; part < 3; ++part) {
            if (part > 0) {
                if (at == line.size() || line.at(at) != '/')
                    break;
                ++at;
            }
            const bool minus = at < line.size() && line.at(at) == '-';
            if (minus)
                ++at;
            const qsizetype digits = at;
            while (at < line.size() && line.at(at) >= '0' && line.at(at) <= '9')
                ++at;
            if (at == digits && (part == 0 || minus))
                return -1;
            if (at > digits && line.at(digits) == '0')
                return -1;
        }
        if (at < line.size() && line.at(at) != ' ' && line.at(at) != '\t')
            return -1;
        ++references;
    }
    return references;
}

} // namespace

std::optional<ObjMaterialOutline> ObjMaterialOutline::fromText(QByteArrayView text)
{
    // A backslash joins lines in the importer's reading; NUL and form feed end
    // them. No exporter writes those: such a file is read whole.
    if (text.contains('\\') || text.contains('\0') || text.contains('\f'))
        return std::nullopt;
    ObjMaterialOutline outline;
    outline.standIn.reserve(1024);
    outline.standIn += "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
    // The element kinds given one element since the last line kept: one face
    // gives its mesh its material exactly as a thousand do.
    bool keptFace = false;
    bool keptLine = false;
    bool keptPoint = false;
    bool materialSet = false;
    qsizetype start = 0;
    while (start < text.size()) {
        // NUL and form feed are not in the text (above): a line ends at LF or CR.
        const char *first = text.data() + start;
        const char *feed = static_cast<const char *>(std::memchr(first, '\n', size_t(text.size() - start)));
        qsizetype end = feed ? feed - text.data() : text.size();
        if (const void *ret = std::memchr(first, '\r', size_t(end - start)))
            end = static_cast<const char *>(ret) - text.data();
        if (end < text.size())
            ++end; // the line's end goes with it
        const QByteArrayView line = text.sliced(start, end - start);
        start = end;
        switch (line.front()) {
        case 'v': // vertex data
        case '#': // comments
        case '\n': // empty lines (CR LF is two line ends to the importer)
        case '\r':
            continue;
        case 'f':
        case 'l':
        case 'p': {
            const int least = line.front() == 'f' ? 3 : line.front() == 'l' ? 2 : 1;
            if (plainReferences(line) < least)
                return std::nullopt;
            outline.hasElementsWithoutMaterial = outline.hasElementsWithoutMaterial || !materialSet;
            bool &kept = line.front() == 'f' ? keptFace : line.front() == 'l' ? keptLine : keptPoint;
            if (!kept)
                outline.standIn += line.front() == 'f'   ? "f 1 2 3\n"
                                   : line.front() == 'l' ? "l 1 2\n"
                                                         : "p 1\n";
            kept = true;
            continue;
        }
        default:
            break;
        }
        if (lacksArgument(line))
            return std::nullopt;
        if (const std::optional<QByteArrayView> name = usedMaterial(line); name && !name->isEmpty()) {
            materialSet = true;
            outline.namesDefaultMaterial =
                outline.namesDefaultMaterial || *name == QByteArrayView("DefaultMaterial");
        }
        outline.standIn += line;
        keptFace = keptLine = keptPoint = false;
    }
    return outline;
}
