#pragma once

#include <QString>

// Texts that come from outside the program (provider error messages, replies
// of other applications) pass through sanitized() before they reach a status
// the views show: trimmed, control characters other than line feeds and
// direction overrides dropped, and capped so a hostile peer cannot flood the
// status line. Views show the result as plain text.
class OutsideText
{
public:
    static constexpr int kMaxLength = 1000;

    static QString sanitized(const QString &text, int maxLength = kMaxLength);
};
