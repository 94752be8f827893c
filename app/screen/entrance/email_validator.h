#pragma once

#include <QString>

// The address rule of the sign-in screen: a local part (dot-joined atoms or a quoted
// string, at most 64 characters), "@", then a domain of two or more labels or a bracketed
// IPv4 or "IPv6:" literal; at most 254 characters in all, none of them invisible (controls,
// bidi or zero-width marks, line breaks). The text is taken as typed.
bool isAcceptableEmail(const QString &text);
