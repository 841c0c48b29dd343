/*
 * Decides whether a folder counts as writable by the current user alone, judging by its owner, its
 * mode bits and, when its group may write, who belongs to that group. The path overload gathers
 * these facts from stat and the user database, then hands them to the overload that takes plain
 * values and makes no system calls. Whatever cannot be established, such as a failed stat or a
 * group that cannot be read in full, makes the answer false.
 */
#include "integration/RegistrationFolderTrust.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Integration {

namespace {

// A buffer for the reentrant user-database calls, grown while they ask.
template<typename Call>
bool withBuffer(Call call)
{
    // Tries 1024, 4096, 16384 bytes and so on up to 1 MiB, where a further ERANGE gives up. The
    // strings of a found entry point into this buffer, which is gone on return, so the callback
    // has to copy what it needs.
    QByteArray buffer(1024, Qt::Uninitialized);
    for (;;) {
        const int result = call(buffer.data(), size_t(buffer.size()));
        if (result != ERANGE)
            return result == 0;
        if (buffer.size() >= 1024 * 1024)
            return false;
        buffer.resize(buffer.size() * 4);
    }
}

} // namespace

bool RegistrationFolderTrust::isTrusted(const QString &path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return false;
    const uid_t user = ::geteuid();
    // The user database is asked only about a group-writable folder.
    std::optional<Group> group;
    if (info.st_mode & S_IWGRP)
        group = lookUpGroup(info.st_gid);
    return isTrusted(unsigned(info.st_mode), unsigned(info.st_uid), unsigned(user),
                     userName(unsigned(user)), group);
}

bool RegistrationFolderTrust::isTrusted(unsigned mode, unsigned ownerUid, unsigned userUid,
                                        const QString &userName, const std::optional<Group> &group)
{
    // For a folder the user owns, mode 0755 passes without a group, 0777 fails here, and 0775 is
    // left to the group check, where a missing group means false.
    if (ownerUid != userUid || (mode & S_IWOTH))
        return false;
    if (!(mode & S_IWGRP))
        return true;
    return group && isPrivateGroupOf(*group, userName);
}

bool RegistrationFolderTrust::isPrivateGroupOf(const Group &group, const QString &userName)
{
    // userName gives an empty name when its lookup fails, and that must not match a group.
    if (userName.isEmpty() || group.name != userName)
        return false;
    const auto onlyTheUser = [&userName](const QStringList &users) {
        for (const QString &user : users) {
            if (user != userName)
                return false;
        }
        return true;
    };
    // Empty lists pass, but a single other name in either one is enough to refuse.
    return onlyTheUser(group.members) && onlyTheUser(group.primaryUsers);
}

std::optional<RegistrationFolderTrust::Group> RegistrationFolderTrust::lookUpGroup(unsigned gid)
{
    struct group entry {};
    struct group *found = nullptr;
    Group result;
    const bool ok = withBuffer([&](char *buffer, size_t size) {
        const int error = ::getgrgid_r(gid_t(gid), &entry, buffer, size, &found);
        if (error == 0 && found) {
            result.name = QFile::decodeName(found->gr_name);
            for (char **member = found->gr_mem; member && *member; ++member)
                result.members.append(QFile::decodeName(*member));
        }
        return error;
    });
    if (!ok || !found)
        return std::nullopt;

    // A user whose primary group this is belongs to it without being listed.
    // A listing that breaks off could hide one, so it answers nothing.
    bool complete = false;
    ::setpwent();
    for (;;) {
        struct passwd user {};
        struct passwd *next = nullptr;
        bool ended = false;
        const bool read = withBuffer([&](char *buffer, size_t size) {
            const int error = ::getpwent_r(&user, buffer, size, &next);
            // ENOENT marks the end of the listing. Returning 0 keeps withBuffer from reporting a
            // failure, which would leave complete false and discard the group.
            if (error == ENOENT) {
                ended = true;
                return 0;
            }
            if (error == 0 && next && next->pw_gid == gid_t(gid))
                result.primaryUsers.append(QFile::decodeName(next->pw_name));
            return error;
        });
        if (!read)
            break;
        if (ended || !next) {
            complete = true;
            break;
        }
    }
    ::endpwent();
    if (!complete)
        return std::nullopt;
    return result;
}

QString RegistrationFolderTrust::userName(unsigned uid)
{
    struct passwd entry {};
    struct passwd *found = nullptr;
    QString name;
    withBuffer([&](char *buffer, size_t size) {
        const int error = ::getpwuid_r(uid_t(uid), &entry, buffer, size, &found);
        if (error == 0 && found)
            name = QFile::decodeName(found->pw_name);
        return error;
    });
    return name;
}

} // namespace Integration
