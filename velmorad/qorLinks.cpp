// Block links: the link texts of logic.c11 resolved once per load (driver tags, constants, link
// and interlock variables, local and initial values), and the values moved around each block run.
#include "qorIOMng.h"
#include "qorVM.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

LinkVar LNKList[kLinkVarCapacity];
int Lnk_Size = 0;
LinkVar InterlockList[kLinkVarCapacity];
int Interlock_Size = 0;

namespace {

struct Prefix {
    const char *text;
    LinkKind kind;
};

// Inputs test these in this order, ignoring case.
constexpr Prefix kInputPrefixes[] = {{"DRV:", LINK_DRV}, {"CNT:", LINK_CNT},        {"LNK:", LINK_LNK},
                                     {"LOC:", LINK_LOC}, {"Interlock:", LINK_INTERLOCK}, {"Init:", LINK_INIT}};
// Outputs test exactly; "CNT:", "LOC:" and "Init:" carry nothing out, so they stay unlinked.
constexpr Prefix kOutputPrefixes[] = {{"DRV:", LINK_DRV}, {"LNK:", LINK_LNK}, {"Interlock:", LINK_INTERLOCK}};

template <size_t N>
LinkKind kindOf(const char *text, const Prefix (&prefixes)[N], int (*compare)(const char *, const char *, size_t)) {
    for (const Prefix &p : prefixes)
        if (compare(text, p.text, std::strlen(p.text)) == 0)
            return p.kind;
    return LINK_NONE;
}

// atoi's reading of a number field that arrives one character at a time: blanks, a sign, then
// digits up to the first other character. Saturates at the int range instead of overflowing.
class AtoiField {
public:
    void add(char c) {
        const unsigned char u = static_cast<unsigned char>(c);
        switch (state_) {
        case State::Start:
            if (std::isspace(u))
                return;
            if (c == '+' || c == '-') {
                negative_ = c == '-';
                state_ = State::Digits;
                return;
            }
            state_ = State::Digits;
            [[fallthrough]];
        case State::Digits:
            if (!std::isdigit(u)) {
                state_ = State::Done;
                return;
            }
            magnitude_ = std::min<int64_t>(magnitude_ * 10 + (c - '0'), int64_t{INT_MAX} + 1);
            return;
        case State::Done:
            return;
        }
    }
    int64_t value() const {
        const int64_t v = negative_ ? -magnitude_ : magnitude_;
        return std::clamp<int64_t>(v, INT_MIN, INT_MAX);
    }

private:
    enum class State { Start, Digits, Done };
    State state_ = State::Start;
    bool negative_ = false;
    int64_t magnitude_ = 0;
};

// Duration text after "t#": fields closed by H, M or S (any case), ':' skipped. 64-bit sums, so
// no field value can overflow the result.
double durationMs(const char *p) {
    int64_t hours = 0, minutes = 0, seconds = 0;
    AtoiField field;
    for (; *p; ++p) {
        switch (std::toupper(static_cast<unsigned char>(*p))) {
        case 'H':
            hours = field.value();
            field = AtoiField();
            break;
        case 'M':
            minutes = field.value();
            field = AtoiField();
            break;
        case 'S':
            seconds = field.value();
            field = AtoiField();
            break;
        case ':':
            break;
        default:
            field.add(*p);
        }
    }
    return static_cast<double>((hours * 3600 + minutes * 60 + seconds) * 1000);
}

int saturatingAtoi(const char *text) {
    errno = 0;
    const long long v = std::strtoll(text, nullptr, 10);
    return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

// Constant types: the character before '#' in "cnt:<type>#<value>", any case.
struct ConstantForm {
    char type;
    double (*read)(const char *text);  // the whole constant text
};

constexpr size_t kConstantValueAt = 6;  // "cnt:" + type + '#'

constexpr ConstantForm kConstantForms[] = {
    {'t', [](const char *t) { return GenqorTime(t); }},
    {'i', [](const char *t) { return static_cast<double>(saturatingAtoi(t + kConstantValueAt)); }},
    {'f', [](const char *t) { return std::atof(t + kConstantValueAt); }},
    {'d', [](const char *t) { return std::atof(t + kConstantValueAt); }},
    {'b', [](const char *t) { return strcasecmp(t + kConstantValueAt, "true") == 0 ? 1.0 : 0.0; }},
};

// The variable of table named text (ignoring case), appended when first met; -1 when the table
// is full.
int linkVariable(LinkVar *table, int &size, const char *text, const char *what) {
    for (int i = 0; i < size; ++i)
        if (strcasecmp(table[i].text, text) == 0)
            return i;
    if (size >= kLinkVarCapacity) {
        std::printf("\n %s table full (%d entries): %s is left unlinked", what, kLinkVarCapacity, text);
        return -1;
    }
    std::snprintf(table[size].text, sizeof table[size].text, "%s", text);
    table[size].value = 0.0;
    return size++;
}

struct DrvTarget {
    int driver = -1;
    int handle = -1;
};

// "DRV:<driver>:<tag>": the first driver of that name and its first registered tag of that name.
// The index is the tag's position, the slot the read step fills; it equals the handle of a library
// that numbers as agreed, and stays right for one that does not. A refused tag is not linked.
DrvTarget resolveDriverTag(const char *text) {
    DrvTarget r;
    const char *name = text + 4;
    const char *colon = std::strchr(name, ':');
    const size_t nameLen = colon ? static_cast<size_t>(colon - name) : std::strlen(name);
    const int drivers = std::clamp(_DrvNum, 0, kMaxDrivers);
    for (int d = 0; d < drivers; ++d)
        if (strnlen(DrvList[d].name, kDrvNameSize) == nameLen && std::strncmp(DrvList[d].name, name, nameLen) == 0) {
            r.driver = d;
            break;
        }
    if (r.driver < 0 || !colon)
        return r;
    const char *tag = colon + 1;
    const DrvInstance &drv = DrvList[r.driver];
    const int tags = std::clamp(drv.TagNum, 0, kMaxTagsPerDriver);
    for (int t = 0; t < tags; ++t)
        if (std::strncmp(drv.tagNames[t], tag, kTagNameSize) == 0 && std::strlen(tag) < kTagNameSize) {
            if (drv.handles[t] >= 0)
                r.handle = t;
            break;
        }
    return r;
}

// Resolves a "LNK:" or "Interlock:" link; the kind becomes LINK_NONE when its table is full.
int resolveVariable(int &kind, const char *text) {
    const int index = kind == LINK_LNK ? linkVariable(LNKList, Lnk_Size, text, "Link variable")
                                       : linkVariable(InterlockList, Interlock_Size, text, "Interlock variable");
    if (index < 0)
        kind = LINK_NONE;
    return index;
}

void resolveInput(LogicFB &fb, int j) {
    const char *text = fb.InLink[j];
    int kind = kindOf(text, kInputPrefixes, strncasecmp);
    fb.InDriver[j] = -1;
    fb.InIndex[j] = -1;
    switch (kind) {
    case LINK_DRV: {
        const DrvTarget t = resolveDriverTag(text);
        fb.InDriver[j] = t.driver;
        fb.InIndex[j] = t.handle;
        break;
    }
    case LINK_CNT:
        fb.InValue[j] = GetCntValue(text);
        break;
    case LINK_LNK:
    case LINK_INTERLOCK:
        fb.InIndex[j] = resolveVariable(kind, text);
        break;
    case LINK_INIT:
        fb.InValue[j] = GetDefaultValue(text);
        break;
    default:
        break;
    }
    fb.InKind[j] = kind;
}

void resolveOutput(LogicFB &fb, int k, int l) {
    const char *text = fb.OutLink[k][l];
    int kind = kindOf(text, kOutputPrefixes, std::strncmp);
    fb.OutDriver[k][l] = -1;
    fb.OutIndex[k][l] = -1;
    if (kind == LINK_DRV) {
        const DrvTarget t = resolveDriverTag(text);
        fb.OutDriver[k][l] = t.driver;
        fb.OutIndex[k][l] = t.handle;
    } else if (kind == LINK_LNK || kind == LINK_INTERLOCK) {
        fb.OutIndex[k][l] = resolveVariable(kind, text);
    }
    fb.OutKind[k][l] = kind;
}

bool driverTagFound(int driver, int handle) { return driver >= 0 && handle >= 0; }

}  // namespace

double GenqorTime(const char *text) { return durationMs(text + std::min(std::strlen(text), kConstantValueAt)); }

double GetCntValue(const char *text) {
    if (std::strlen(text) < kConstantValueAt || text[5] != '#')
        return 0.0;
    const char type = static_cast<char>(std::tolower(static_cast<unsigned char>(text[4])));
    for (const ConstantForm &f : kConstantForms)
        if (f.type == type)
            return f.read(text);
    return 0.0;
}

double GetDefaultValue(const char *text) {
    if (strncasecmp(text, "init:false", 10) == 0)
        return 0.0;
    if (strncasecmp(text, "init:true", 9) == 0)
        return 1.0;
    if (strncasecmp(text, "init:t#", 7) == 0)
        return durationMs(text + 7);
    // "init:" and two type characters ("r#") come before the number.
    return std::strlen(text) > 7 ? std::atof(text + 7) : 0.0;
}

namespace {

// The value a resolved link reads or writes; nullptr when it moves nothing.
double *linkedValue(int kind, int driver, int index) {
    switch (kind) {
    case LINK_LNK:
        return &LNKList[index].value;
    case LINK_INTERLOCK:
        return &InterlockList[index].value;
    case LINK_DRV:
        return driverTagFound(driver, index) ? &DrvList[driver].values[index] : nullptr;
    default:  // constants, local and initial values keep what load or a force left
        return nullptr;
    }
}

}  // namespace

void qorMakeLinkLogic_TagsInputs(LogicFB *list, int count) {
    for (int i = 0; i < count; ++i) {
        LogicFB &fb = list[i];
        const int inputs = std::clamp(fb.InNum, 0, kFBMaxIO);
        fb.InMoveCount = 0;
        // One move per input, in input order; an input that takes no value from a source moves
        // its own value onto itself, which keeps it, so the scan step walks inputs and moves as one.
        for (int j = 0; j < inputs; ++j) {
            resolveInput(fb, j);
            const double *from = linkedValue(fb.InKind[j], fb.InDriver[j], fb.InIndex[j]);
            fb.InMoves[fb.InMoveCount++] = {from ? from : &fb.InValue[j], &fb.InValue[j]};
        }
    }
}

void qorMakeLinkLogic_TagsOutputs(LogicFB *list, int count) {
    for (int i = 0; i < count; ++i) {
        LogicFB &fb = list[i];
        const int outputs = std::clamp(fb.OutNum, 0, kFBMaxIO);
        fb.OutMoveCount = 0;
        for (int k = 0; k < outputs; ++k) {
            const int links = std::clamp(fb.POutNum[k], 0, kFBMaxIO);
            // One move per link, in output and link order; an unlinked one moves its slot onto
            // itself.
            for (int l = 0; l < links; ++l) {
                resolveOutput(fb, k, l);
                double *to = linkedValue(fb.OutKind[k][l], fb.OutDriver[k][l], fb.OutIndex[k][l]);
                fb.OutMoves[fb.OutMoveCount++] = {&fb.OutValue[k][l], to ? to : &fb.OutValue[k][l]};
            }
        }
    }
}

// Every scan: LNK, Interlock and found DRV inputs take their source's value; the others keep
// theirs, so a force into a constant or local input stays after it is released.
void qorMaptoInputListValue(LogicFB *fb) { moveLinkValues(fb->InMoves, fb->InMoveCount); }

void qorMapfromOutputListValue(LogicFB *fb) { moveLinkValues(fb->OutMoves, fb->OutMoveCount); }
