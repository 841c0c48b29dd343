#pragma once

#include <QString>

// The one failure value of the online layer: what the request service hands
// to an error callback. Callers show userMessage() (the same wording whichever
// service failed) and read httpStatus where they need it; kinds 0, 1, 2 and 4
// are worth retrying, every other kind is final.
struct OnlineError
{
    enum Kind {
        Offline = 0,
        Timeout = 1,
        RateLimited = 2,
        NotFound = 3,
        Unavailable = 4,
        InvalidResponse = 5,
        Cancelled = 6,
        DownloadFailed = 7,
        ChecksumFailed = 8,
        UnsupportedVariant = 9,
    };

    int kind = InvalidResponse; // an OnlineError::Kind, kept as int so unknown values survive
    QString message;            // technical text: the network layer's, "HTTP %1", or a fixed one
    int httpStatus = 0;         // 0 when no status arrived or the request was refused

    // The fixed text of kind; "Online provider request failed." outside 0..9.
    QString userMessage() const;
    // The same text without a service's name, for services other than Poly
    // Haven: one plain sentence for kinds 0 to 5, userMessage() otherwise.
    QString neutralUserMessage() const;
};

// Maps a reply's HTTP status and error text to an OnlineError::Kind. The
// status decides before the text, so a 503 mentioning a time-out is
// Unavailable.
int classifyError(int httpStatus, const QString &errorText);
