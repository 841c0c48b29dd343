#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace Integration {

// Whether the Blender registration folder may be read: registrations name
// the ports that asset paths are sent to, so only the current user may be
// able to put files there. The folder must be the user's own and not
// writable by others. Group write is accepted only when the group is the
// user's private group (named after the user, with no other member), which
// is what a folder made with default permissions under a umask of 002 has on
// systems that give each user such a group; any other group is refused.
class RegistrationFolderTrust
{
public:
    // What the user database says of one group.
    struct Group
    {
        QString name;
        // Users the group lists as members, and users whose primary group it is.
        QStringList members;
        QStringList primaryUsers;
    };

    // The folder at `path` as the running user sees it (its link followed).
    static bool isTrusted(const QString &path);

    // The rule itself, on a folder's facts: its mode bits, owner and group.
    static bool isTrusted(unsigned mode, unsigned ownerUid, unsigned userUid, const QString &userName,
                          const std::optional<Group> &group);
    static bool isPrivateGroupOf(const Group &group, const QString &userName);

    // From the system's user database; empty when the group is unknown.
    static std::optional<Group> lookUpGroup(unsigned gid);
    static QString userName(unsigned uid);
};

} // namespace Integration
