/*
 * Turns failure kinds into fixed texts for the user and maps an HTTP status and error text to such
 * a kind. classifyError() picks the kind, and the two message methods read nothing but kind, so
 * message and httpStatus do not change the wording.
 */
#include "online/OnlineError.h"

QString OnlineError::userMessage() const
{
    switch (kind) {
    case Offline: return QStringLiteral("Poly Haven is offline.");
    case Timeout: return QStringLiteral("Poly Haven request timed out.");
    case RateLimited: return QStringLiteral("Poly Haven rate limit reached.");
    case NotFound: return QStringLiteral("The Poly Haven asset was not found.");
    case Unavailable: return QStringLiteral("Poly Haven is temporarily unavailable.");
    case InvalidResponse: return QStringLiteral("Poly Haven returned an invalid response.");
    case Cancelled: return QStringLiteral("Request cancelled.");
    case DownloadFailed: return QStringLiteral("Download failed.");
    case ChecksumFailed: return QStringLiteral("Checksum verification failed.");
    case UnsupportedVariant: return QStringLiteral("This variant is not supported.");
    default: return QStringLiteral("Online provider request failed.");
    }
}

QString OnlineError::neutralUserMessage() const
{
    switch (kind) {
    case Offline: return QStringLiteral("The service is offline.");
    case Timeout: return QStringLiteral("The request timed out.");
    case RateLimited: return QStringLiteral("The rate limit was reached.");
    case NotFound: return QStringLiteral("The item was not found.");
    case Unavailable: return QStringLiteral("The service is temporarily unavailable.");
    case InvalidResponse: return QStringLiteral("The service returned an invalid response.");
    // The texts userMessage() holds for kinds 6 to 9 name no service, so they can be shared here.
    default: return userMessage();
    }
}

int classifyError(int httpStatus, const QString &errorText)
{
    if (httpStatus == 429)
        return OnlineError::RateLimited;
    if (httpStatus == 404)
        return OnlineError::NotFound;
    if (httpStatus >= 500)
        return OnlineError::Unavailable;
    if (errorText.contains(QLatin1String("timeout"), Qt::CaseInsensitive)
        || errorText.contains(QLatin1String("timed out"), Qt::CaseInsensitive))
        return OnlineError::Timeout;
    // Text without a status is taken as no answer from the server: status 0 with "Connection
    // refused" gives Offline, while 403 with that text, or 0 with no text, falls through to
    // InvalidResponse.
    if (!errorText.isEmpty() && httpStatus == 0)
        return OnlineError::Offline;
    return OnlineError::InvalidResponse;
}
