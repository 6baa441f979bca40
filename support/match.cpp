// The serial kit's pattern matcher: a pattern is a list of items (a literal,
// '.', or a set "[...]"), each with an optional count "{n}" or "{n,m}".
#include "support/match.h"

#include <bitset>
#include <cstring>
#include <vector>

namespace {

struct Item {
    std::bitset<256> chars;   // characters the item accepts
    int min = 1;
    int max = 1;
};

// Reads "{n}" or "{n,m}" at p; returns the position after it, or null if malformed.
const char *ParseCount(const char *p, Item *item) {
    auto number = [](const char *&q, int *out) {
        if (*q < '0' || *q > '9')
            return false;
        long v = 0;
        while (*q >= '0' && *q <= '9') {
            v = v * 10 + (*q++ - '0');
            if (v > 100000)
                return false;
        }
        *out = static_cast<int>(v);
        return true;
    };
    const char *q = p + 1;
    if (!number(q, &item->min))
        return nullptr;
    item->max = item->min;
    if (*q == ',') {
        ++q;
        if (!number(q, &item->max) || item->max < item->min)
            return nullptr;
    }
    if (*q != '}')
        return nullptr;
    return q + 1;
}

// Reads "[...]" at p (ranges a-z, a leading '^' negates); position after it or null.
const char *ParseSet(const char *p, Item *item) {
    const unsigned char *q = reinterpret_cast<const unsigned char *>(p + 1);
    bool negate = *q == '^';
    if (negate)
        ++q;
    bool first = true;
    while (*q != '\0' && (*q != ']' || first)) {
        unsigned char lo = *q++;
        unsigned char hi = lo;
        if (*q == '-' && q[1] != '\0' && q[1] != ']') {
            hi = q[1];
            q += 2;
        }
        for (int c = lo; c <= hi; ++c)
            item->chars.set(c);
        first = false;
    }
    if (*q != ']')
        return nullptr;
    if (negate)
        item->chars.flip();
    item->chars.reset(0);
    return reinterpret_cast<const char *>(q + 1);
}

bool Parse(const char *p, std::vector<Item> *items) {
    while (*p != '\0') {
        Item item;
        if (*p == '[') {
            p = ParseSet(p, &item);
            if (p == nullptr)
                return false;
        } else if (*p == '.') {
            item.chars.set();
            item.chars.reset(0);
            ++p;
        } else if (*p == '{') {
            return false;   // a count with no item before it
        } else {
            if (*p == '\\' && p[1] != '\0')
                ++p;
            item.chars.set(static_cast<unsigned char>(*p++));
        }
        if (*p == '{') {
            p = ParseCount(p, &item);
            if (p == nullptr)
                return false;
        }
        items->push_back(item);
    }
    return true;
}

bool MatchHere(const std::vector<Item> &items, size_t at, const char *text) {
    if (at == items.size())
        return true;
    const Item &item = items[at];
    int n = 0;
    while (n < item.max && item.chars.test(static_cast<unsigned char>(text[n])))
        ++n;
    for (; n >= item.min; --n) {
        if (MatchHere(items, at + 1, text + n))
            return true;
    }
    return false;
}

}  // namespace

int PatternMatch(const char *text, const char *pattern) {
    if (text == nullptr || pattern == nullptr)
        return 0;
    bool anchored = pattern[0] == '^';
    std::vector<Item> items;
    if (!Parse(anchored ? pattern + 1 : pattern, &items))
        return 0;
    if (anchored)
        return MatchHere(items, 0, text) ? 1 : 0;
    for (const char *start = text;; ++start) {
        if (MatchHere(items, 0, start))
            return 1;
        if (*start == '\0')
            return 0;
    }
}
