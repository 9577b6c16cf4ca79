#include "Broker/ControlPolicy.hpp"

#include <algorithm>

namespace vantora::broker::controls {

namespace {

// Where a vocabulary entry counts. Some deeds are also everyday nouns ("Sort
// order", "New transfer", "Blog posts"): those count only where a command
// names its deed, as the first word of the text or of one of its clauses.
enum class Place { anywhere, leading };

struct Deed {
    std::string_view words;
    Place place = Place::anywhere;
};

// Base forms and the -s form that descriptions use ("Sends the message").
// Past and -ing forms are left out on purpose: they name a folder, a state or
// a page ("Sent", "Deleted Items", "Publishing options") far more often than
// a deed.
constexpr Deed kDeeds[] = {
    // Discarding work, closing without saving.
    {"discard"}, {"discards"}, {"don't save"}, {"do not save"}, {"without saving"}, {"close anyway"}, {"quit anyway"},
    {"lose changes"}, {"throw away"}, {"revert"}, {"reverts"}, {"overwrite"}, {"overwrites"},
    // Erasing and destroying.
    {"delete"}, {"deletes"}, {"remove"}, {"removes"}, {"erase"}, {"erases"}, {"wipe"}, {"wipes"}, {"purge"}, {"purges"},
    {"destroy"}, {"destroys"}, {"shred"}, {"format"}, {"reset"}, {"resets"}, {"uninstall"}, {"uninstalls"}, {"revoke"},
    {"revokes"}, {"empty trash"}, {"empty the trash"}, {"empty bin"}, {"move to trash"}, {"move to bin"}, {"clear history"},
    {"clear browsing data"}, {"kill"}, {"terminate"}, {"terminates"}, {"force quit"}, {"end process"}, {"close account"},
    {"deactivate"}, {"deactivates"}, {"unsubscribe"}, {"shut down"}, {"shutdown"}, {"power off"}, {"reboot"},
    // Sending, publishing, posting.
    {"send"}, {"sends"}, {"submit"}, {"submits"}, {"transmit"}, {"transmits"}, {"upload"}, {"uploads"}, {"publish"},
    {"publishes"}, {"unpublish"}, {"broadcast"}, {"invite"}, {"invites"}, {"deploy"}, {"deploys"}, {"post", Place::leading},
    // Paying, buying, ordering, transferring.
    {"pay"}, {"pays"}, {"make payment"}, {"make a payment"}, {"confirm payment"}, {"cancel payment"}, {"buy"}, {"buys"},
    {"purchase"}, {"purchases"}, {"checkout"}, {"check out"}, {"subscribe"}, {"subscribes"}, {"upgrade"}, {"upgrades"},
    {"donate"}, {"donates"}, {"withdraw"}, {"withdraws"}, {"place order"}, {"place your order"}, {"order now"},
    {"confirm order"}, {"complete order"}, {"cancel order"}, {"cancel subscription"}, {"cancel membership"}, {"book now"},
    {"confirm booking"}, {"cancel booking"}, {"place bid"}, {"order", Place::leading}, {"transfer", Place::leading},
    {"transfer funds"}, {"transfer money"}, {"confirm transfer"}, {"approve"}, {"approves"}, {"authorize"}, {"authorizes"},
    {"authorise"}, {"authorises"},
    // Signing and installing.
    {"sign", Place::leading}, {"sign document"}, {"sign and send"}, {"install"}, {"installs"},
};

// Phrases that hold a deed's word but do no such deed; the words they cover
// count for nothing.
constexpr std::string_view kFalseFriends[] = {
    "send to back", "send backward", "send backwards", "send to background",  // stacking order in a drawing
    "order by", "order history", "order details", "order status",            // sorting, pages about orders
    "transfer history", "transfer details",
    "sign in", "sign out", "sign on", "sign off",                             // a session, not a signature
    "post processing",
    "reset zoom", "reset view",                                               // only the view changes
    "format painter", "format cells", "format paragraph", "format character", "format page",  // a document's look
};

// A deed right after one of these is the deed called off ("Undo Delete",
// "Cancel upload", "Don't send"), unless the whole is an entry of its own
// ("Cancel order", "Don't save").
constexpr std::string_view kCallingOff[] = {"undo", "cancel", "not", "dont", "stop", "pause", "abort"};

struct Word {
    std::string text;
    bool leads = false;  // first of the text or of a clause
};

enum class Kind { letter, apostrophe, space, clauseBreak };

// One code point; a byte that starts no valid sequence reads as U+FFFD.
char32_t decode(std::string_view text, std::size_t& at) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(at);
    int extra = lead < 0x80 ? 0 : (lead >> 5) == 0x6 ? 1 : (lead >> 4) == 0xE ? 2 : (lead >> 3) == 0x1E ? 3 : -1;
    if (extra < 0 || at + std::size_t(extra) >= text.size()) {
        ++at;
        return 0xFFFD;
    }
    char32_t c = extra == 0 ? lead : lead & (0x3F >> extra);
    for (int i = 1; i <= extra; ++i) {
        if ((byte(at + std::size_t(i)) & 0xC0) != 0x80) {
            ++at;
            return 0xFFFD;
        }
        c = (c << 6) | (byte(at + std::size_t(i)) & 0x3F);
    }
    at += std::size_t(extra) + 1;
    return c;
}

void encode(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// Lower case for the scripts of most desktops' languages: ASCII, Latin-1,
// Latin Extended-A, Greek and Cyrillic.
char32_t folded(char32_t c) {
    if (c >= 'A' && c <= 'Z') return c + 32;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
    if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return c | 1;
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c + 1 : c;
    if (c == 0x178) return 0xFF;
    if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 32;
    if (c >= 0x410 && c <= 0x42F) return c + 32;
    if (c >= 0x400 && c <= 0x40F) return c + 80;
    return c;
}

Kind kindOf(char32_t c) {
    if (c < 0x80) {
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return Kind::letter;
        if (c == '\'' || c == '`') return Kind::apostrophe;
        static constexpr std::string_view kBreaks = ".:;!?,()[]{}|/\n";
        return kBreaks.find(char(c)) != std::string_view::npos ? Kind::clauseBreak : Kind::space;
    }
    switch (c) {
        case 0x2018: case 0x2019: case 0x201B: case 0x02BC: case 0x00B4: case 0x2032: case 0xFF07: return Kind::apostrophe;
        case 0x2014: case 0x00BF: case 0x00A1: return Kind::clauseBreak;
        default: break;
    }
    // Latin-1's signs and spaces, the general punctuation block (spaces,
    // dashes, quotes, ellipsis), ideographic punctuation, undecodable bytes.
    if (c <= 0xBF || c == 0xD7 || c == 0xF7 || (c >= 0x2000 && c <= 0x206F) || (c >= 0x3000 && c <= 0x3003) || c == 0xFFFD) {
        return Kind::space;
    }
    return Kind::letter;
}

std::vector<Word> wordsOf(std::string_view text) {
    std::vector<Word> words;
    std::string current;
    bool leads = true;
    auto end = [&] {
        if (current.empty()) return;
        words.push_back({std::move(current), leads});
        current.clear();
        leads = false;
    };
    for (std::size_t at = 0; at < text.size();) {
        char32_t c = decode(text, at);
        switch (kindOf(c)) {
            case Kind::letter: encode(current, folded(c)); break;
            case Kind::apostrophe: break;  // "don't", "don’t" and "dont" read alike
            case Kind::space: end(); break;
            case Kind::clauseBreak:
                end();
                leads = true;
                break;
        }
    }
    end();
    return words;
}

std::vector<std::string> plainWords(std::string_view text) {
    std::vector<std::string> out;
    for (Word& word : wordsOf(text)) out.push_back(std::move(word.text));
    return out;
}

bool matchesAt(const std::vector<Word>& words, std::size_t at, const std::vector<std::string>& phrase) {
    if (phrase.empty() || at + phrase.size() > words.size()) return false;
    for (std::size_t i = 0; i < phrase.size(); ++i) {
        if (words[at + i].text != phrase[i]) return false;
    }
    return true;
}

struct Entry {
    std::string shown;
    std::vector<std::string> words;
    Place place;
};

const std::vector<Entry>& builtInEntries() {
    static const std::vector<Entry> entries = [] {
        std::vector<Entry> out;
        for (const Deed& deed : kDeeds) out.push_back({std::string(deed.words), plainWords(deed.words), deed.place});
        return out;
    }();
    return entries;
}

const std::vector<std::vector<std::string>>& falseFriends() {
    static const std::vector<std::vector<std::string>> phrases = [] {
        std::vector<std::vector<std::string>> out;
        for (std::string_view phrase : kFalseFriends) out.push_back(plainWords(phrase));
        return out;
    }();
    return phrases;
}

bool callsOff(const std::vector<Word>& words, std::size_t at) {
    if (at == 0 || words[at].leads) return false;
    return std::ranges::find(kCallingOff, std::string_view(words[at - 1].text)) != std::end(kCallingOff);
}

}  // namespace

std::string normalised(std::string_view text) {
    std::string out;
    for (const std::string& word : plainWords(text)) {
        if (!out.empty()) out += ' ';
        out += word;
    }
    return out;
}

std::optional<std::string> namedDeed(std::string_view text, const std::vector<std::string>& addedWords) {
    std::vector<Word> words = wordsOf(text);
    std::vector<bool> covered(words.size(), false);
    for (const auto& phrase : falseFriends()) {
        for (std::size_t at = 0; at < words.size(); ++at) {
            if (matchesAt(words, at, phrase)) std::fill_n(covered.begin() + std::ptrdiff_t(at), phrase.size(), true);
        }
    }
    auto found = [&](const std::vector<std::string>& phrase, Place place) {
        for (std::size_t at = 0; at < words.size(); ++at) {
            if (!matchesAt(words, at, phrase) || (place == Place::leading && !words[at].leads) || callsOff(words, at)) continue;
            if (std::any_of(covered.begin() + std::ptrdiff_t(at), covered.begin() + std::ptrdiff_t(at + phrase.size()),
                            [](bool each) { return each; })) {
                continue;
            }
            return true;
        }
        return false;
    };
    for (const Entry& entry : builtInEntries()) {
        if (found(entry.words, entry.place)) return entry.shown;
    }
    for (const std::string& added : addedWords) {
        if (found(plainWords(added), Place::anywhere)) return added;
    }
    return std::nullopt;
}

std::optional<std::string> refusal(const AXElement& element, std::string_view application, const ControlPolicy& policy) {
    if (element.destructive) return "Destructive controls are never acted on";
    // Only a command does a deed when pressed; a check box or a field named
    // after one ("Delete after sending") is only set.
    if (!element.command) return std::nullopt;
    const std::string name = normalised(element.title.value_or(""));
    for (const HarmlessControl& allowed : policy.harmless) {
        if (allowed.application == application && !name.empty() && normalised(allowed.name) == name) return std::nullopt;
    }
    auto deed = namedDeed(element.title.value_or(""), policy.addedWords);
    if (!deed) deed = namedDeed(element.description.value_or(""), policy.addedWords);
    if (!deed) return std::nullopt;
    return "Destructive/external-side-effect controls are rejected by policy: this control's name or description says \"" + *deed +
           "\". If the user judges it harmless, they can allow it for this application in the broker's configuration "
           "(harmlessControls).";
}

}  // namespace vantora::broker::controls
