#pragma once

#include <QMetaType>
#include <QString>

namespace Integration {

// The outcome of one send to an external application.
struct IntegrationResult
{
    bool accepted = false; // the instance acknowledged the request first
    bool success = false;  // the import completed
    QString error;         // empty on success
    QString warnings;      // the instance's warnings joined with "; "
    QString message;       // the instance's completion message
    // The sent payload's asset, so that a receiver with several sends in
    // flight can tell which asset the outcome belongs to.
    qint64 assetId = 0;
};

} // namespace Integration

Q_DECLARE_METATYPE(Integration::IntegrationResult)
