#pragma once

#include "online/sketchfab/SecureLocalStateStore.h"

#include <QByteArray>
#include <QString>

// The file-backed store: one file in the application data folder holding the
// object's compact JSON after a data-protection step. This build binds no
// protection service, so the step always fails: save writes nothing, an
// existing file never loads (it could only be a clear-text leftover or
// another machine's data), an absent file loads as an empty object and clear
// removes the file. A login therefore lasts one run; it is never written in
// clear and there is no plain-file fallback.
//
// Several stores may name the same file; the atomic save keeps a reader from
// seeing half a file. GUI thread only.
class WindowsSecureStateStore : public SecureLocalStateStore
{
public:
    // Keeps both texts; touches no file. description labels the protected
    // data for the protection service and is read by nothing else.
    WindowsSecureStateStore(QString fileName, QString description);

    // The writable application data folder joined with the file name; the
    // folder is not created here.
    QString path() const;
    QString fileName() const { return m_fileName; }
    QString description() const { return m_description; }

    bool load(QJsonObject *object, QString *error) const override;
    bool save(const QJsonObject &object, QString *error) const override;
    bool clear(QString *error) const override;

    static QString unavailableMessage();

private:
    // The protection step: non-empty bytes, or empty bytes with error set.
    QByteArray protect(const QByteArray &bytes, QString *error) const;
    QByteArray unprotect(const QByteArray &bytes, QString *error) const;

    QString m_fileName;
    QString m_description;
};
