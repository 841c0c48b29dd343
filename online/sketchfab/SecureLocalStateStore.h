#pragma once

#include <QJsonObject>
#include <QString>

// Keeps one small JSON object (a login) somewhere that only this user can
// read. Each operation returns true on success; on failure a non-null error
// gets a text, on success it is left untouched. load writes into object only
// on success. GUI thread only.
class SecureLocalStateStore
{
public:
    virtual ~SecureLocalStateStore() = default;

    virtual bool load(QJsonObject *object, QString *error) const = 0;
    virtual bool save(const QJsonObject &object, QString *error) const = 0;
    virtual bool clear(QString *error) const = 0;
};
