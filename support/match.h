// The serial kit's small pattern matcher: '^' anchor, '.', literal characters,
// character sets "[...]" and counts "{n}" / "{n,m}" after an item.
#pragma once

// 1 when text matches pattern, else 0.
int PatternMatch(const char *text, const char *pattern);
