#include "preview/ObjMaterialOutline.h"

#include <QHash>

#include <cstring>

namespace {

// Blender reads every byte up to " " (control bytes included) as a blank
// before a statement and after its keyword.
bool isBlenderBlank(char c)
{
    return static_cast<unsigned char>(c) <= ' ';
}

QByteArrayView withoutLeadingBlanks(QByteArrayView line)
{
    qsizetype at = 0;
    while (at < line.size() && isBlenderBlank(line.at(at)))
        ++at;
    return line.sliced(at);
}

// Blender trims a material's name of these alone: a no-break space, a form
// feed or 0x1f at an end stays in the name.
QByteArrayView trimmedName(QByteArrayView text)
{
    static constexpr QByteArrayView trimmed(" \t\r\n");
    while (!text.isEmpty() && trimmed.contains(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && trimmed.contains(text.back()))
        text.chop(1);
    return text;
}

// The statement `keyword` as Blender recognises it (the keyword and a blank
// after it); the rest of the line, or nothing for any other statement.
std::optional<QByteArrayView> argumentOf(QByteArrayView statement, QByteArrayView keyword)
{
    if (statement.size() < keyword.size() + 1 || !statement.startsWith(keyword)
        || !isBlenderBlank(statement.at(keyword.size())))
        return std::nullopt;
    return statement.sliced(keyword.size() + 1);
}

// Whether Blender joins the line (without its LF) to the next: its last
// backslash is followed by blanks alone.
bool continuesOnNextLine(QByteArrayView line)
{
    const qsizetype backslash = line.lastIndexOf('\\');
    if (backslash < 0)
        return false;
    for (qsizetype at = backslash + 1; at < line.size(); ++at)
        if (!isBlenderBlank(line.at(at)))
            return false;
    return true;
}

// Calls `statement` with each line of `text` as Blender's OBJ reader reads
// it: lines end at LF alone, and a line continued by a backslash is joined
// to the next with the backslash and the LF read as blanks.
template<typename Statement>
void forEachBlenderLine(QByteArrayView text, Statement statement)
{
    QByteArray joined;
    qsizetype start = 0;
    while (start < text.size()) {
        const char *first = text.data() + start;
        const void *feed = std::memchr(first, '\n', size_t(text.size() - start));
        qsizetype end = feed ? static_cast<const char *>(feed) - text.data() : text.size();
        QByteArrayView line = text.sliced(start, end - start);
        start = end + 1;
        if (end < text.size() && continuesOnNextLine(line)) {
            joined = line.toByteArray();
            while (end < text.size() && continuesOnNextLine(joined)) {
                joined[joined.lastIndexOf('\\')] = ' ';
                joined += ' ';
                const void *next = std::memchr(text.data() + start, '\n', size_t(text.size() - start));
                end = next ? static_cast<const char *>(next) - text.data() : text.size();
                joined += text.sliced(start, end - start);
                start = end + 1;
            }
            line = joined;
        }
        statement(withoutLeadingBlanks(line));
    }
}

bool isElement(QByteArrayView statement)
{
    return argumentOf(statement, "f") || argumentOf(statement, "l") || argumentOf(statement, "p");
}

// The number of vertex references of an element statement in the plain form
// every exporter writes ("f 1/2/3 -4//5 ..."); -1 for any other form, whose
// meaning to either reader (an empty element, an index refused) the outline
// does not guess.
int plainReferences(QByteArrayView line)
{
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

// Bytes the importer and Blender read otherwise in ways the outline does not
// place: NUL and form feed end the importer's lines, as does a CR, which
// Blender reads on past; a backslash before blanks and a line end joins
// lines in either reading, differently.
bool readsOtherwise(QByteArrayView text)
{
    if (text.contains('\0') || text.contains('\f'))
        return true;
    for (qsizetype at = text.indexOf('\r'); at >= 0; at = text.indexOf('\r', at + 1))
        if (at + 1 < text.size() && text.at(at + 1) != '\n')
            return true;
    for (qsizetype at = text.indexOf('\\'); at >= 0; at = text.indexOf('\\', at + 1)) {
        qsizetype after = at + 1;
        while (after < text.size() && isBlenderBlank(text.at(after)) && text.at(after) != '\n'
               && text.at(after) != '\r')
            ++after;
        if (after == text.size() || text.at(after) == '\n' || text.at(after) == '\r')
            return true;
    }
    return false;
}

constexpr QByteArrayView kStandInName("DefaultMaterial");

} // namespace

ObjMaterialOutline::Uses ObjMaterialOutline::usesOf(QByteArrayView text)
{
    Uses uses;
    forEachBlenderLine(text, [&uses](QByteArrayView statement) {
        if (statement.isEmpty() || statement.front() == 'v' || statement.front() == '#')
            return;
        if (isElement(statement)) {
            uses.hasElementsWithoutMaterial = uses.hasElementsWithoutMaterial || !uses.namesAnyMaterial;
        } else if (const std::optional<QByteArrayView> rest = argumentOf(statement, "usemtl")) {
            uses.namesAnyMaterial = true;
            uses.namesDefaultMaterial = uses.namesDefaultMaterial || trimmedName(*rest) == kStandInName;
        }
    });
    return uses;
}

std::optional<ObjMaterialOutline> ObjMaterialOutline::fromText(QByteArrayView text)
{
    if (readsOtherwise(text))
        return std::nullopt;
    ObjMaterialOutline outline;
    // The material libraries come first, as Blender reads them all before
    // it makes a material: the importer gives the mesh it is filling each
    // material a library read later defines.
    QByteArray libraries;
    QByteArray elements;
    // Blender's material for the elements that follow; empty: none.
    QByteArray material;
    // The element kinds already kept per material: one face gives its meshes
    // that material exactly as a thousand runs of faces do.
    QHash<QByteArray, int> keptKinds;
    // The importer's material for the next element of the stand-in, as its
    // last `usemtl` set it.
    std::optional<QByteArray> standInMaterial;
    bool placed = true;
    // Lines end at LF (a CR before it is no other line end: checked above),
    // as they do for Blender, whose continued lines are refused above.
    qsizetype start = 0;
    while (placed && start < text.size()) {
        const void *feed = std::memchr(text.data() + start, '\n', size_t(text.size() - start));
        const qsizetype end = feed ? static_cast<const char *>(feed) - text.data() : text.size();
        QByteArrayView statement = withoutLeadingBlanks(text.sliced(start, end - start));
        start = end + 1;
        if (!statement.isEmpty() && statement.back() == '\r')
            statement.chop(1);
        if (statement.isEmpty() || statement.front() == '#' || statement.front() == 'v')
            continue;
        qsizetype keywordEnd = 0;
        while (keywordEnd < statement.size() && !isBlenderBlank(statement.at(keywordEnd)))
            ++keywordEnd;
        // A control byte after the keyword: a blank to Blender, not to the importer.
        if (keywordEnd < statement.size() && statement.at(keywordEnd) != ' '
            && statement.at(keywordEnd) != '\t') {
            placed = false;
            break;
        }
        const QByteArrayView keyword = statement.first(keywordEnd);
        if (QByteArrayView("flp").contains(statement.front())) {
            const int least = keyword == "f" ? 3 : keyword == "l" ? 2 : keyword == "p" ? 1 : -1;
            if (least < 0 || plainReferences(statement) < least) {
                placed = false;
                break;
            }
            const int kind = keyword == "f" ? 1 : keyword == "l" ? 2 : 4;
            int &kept = keptKinds[material];
            if (kept & kind)
                continue;
            kept |= kind;
            if (standInMaterial != material) {
                elements += "usemtl " + (material.isEmpty() ? kStandInName.toByteArray() : material) + '\n';
                standInMaterial = material;
                ++outline.keptStatements;
            }
            elements += keyword == "f" ? "f 1 2 3\n" : keyword == "l" ? "l 1 2\n" : "p 1\n";
            ++outline.keptStatements;
        } else if (keyword == "usemtl") {
            material = trimmedName(statement.sliced(keywordEnd)).toByteArray();
            placed = !material.isEmpty();
        } else if (keyword == "mtllib") {
            if (trimmedName(statement.sliced(keywordEnd)).isEmpty()) {
                placed = false;
                break;
            }
            libraries += statement;
            libraries += '\n';
            ++outline.keptStatements;
        }
        // Objects, groups, smoothing and the rest give no element a material
        // in either reading: left out.
        if (outline.keptStatements > maxKeptStatements)
            placed = false;
    }
    if (!placed)
        return std::nullopt;
    outline.standIn = "v 0 0 0\nv 1 0 0\nv 0 1 0\n" + libraries + elements;
    outline.uses = usesOf(text);
    return outline;
}
