/*
 * Turns a QuakeML stream into raw events while expat parses it. The run loop feeds input chunks to
 * the parser, whose callbacks keep a stack of open elements and point a single collecting target
 * at the text now wanted. Opening an event resets its counts, its children fill reused slots of
 * origins and magnitudes, and closing it chooses one of each and hands the result to the event
 * builder. The choice waits for the end tag because a preferred id may stand before or after the
 * element it names. Refusals of the document and output failures stop the parser from inside a
 * callback, and the loop then sorts out which it was.
 */
#include "import_quakeml.hpp"

#include "import_text.hpp"

#include <array>
#include <cstring>
#include <expat.h>

namespace catconv::import {

namespace {

constexpr std::size_t text_limit = 512;
constexpr std::size_t element_limit = 64;  // origins, and magnitudes, kept of one event
// The most input, in bytes, that may be fed past the start of the last thing expat reported.
constexpr std::uint64_t token_limit = std::uint64_t{1} << 20;

// A text of at most text_limit bytes; a longer one is marked, never kept whole.
struct bounded_text {
    // May hold only part of the source text when too_long is set, so a caller that needs the value
    // tests the flag first.
    std::string text;
    bool too_long = false;
    void clear() {
        text.clear();
        too_long = false;
    }
    // Expat may deliver one text in several pieces, so the limit is on the sum: 500 bytes held and
    // 13 more make 513, which sets the mark and drops the new piece.
    void append(std::string_view s) {
        if (text.size() + s.size() > text_limit) {
            too_long = true;
            return;
        }
        text.append(s);
    }
};

struct origin {
    bounded_text id, time, latitude, longitude, depth;
};

struct magnitude {
    bounded_text id, value, type;
};

// The elements the reader follows, by their local names.
enum class element : std::uint8_t {
    other,
    event,
    origin,
    magnitude,
    time,
    latitude,
    longitude,
    depth,
    mag,
    value,
    type,
    preferred_origin,
    preferred_magnitude,
};

// The comparison is exact and case-sensitive, and a name not in the table gives element::other,
// which still takes its place in the stack so that the levels stay right.
element element_named(std::string_view name) {
    static constexpr std::pair<std::string_view, element> names[] = {
        {"event", element::event},
        {"origin", element::origin},
        {"magnitude", element::magnitude},
        {"time", element::time},
        {"latitude", element::latitude},
        {"longitude", element::longitude},
        {"depth", element::depth},
        {"mag", element::mag},
        {"value", element::value},
        {"type", element::type},
        {"preferredOriginID", element::preferred_origin},
        {"preferredMagnitudeID", element::preferred_magnitude},
    };
    for (const auto& [text, e] : names) {
        if (name == text) return e;
    }
    return element::other;
}

// The local part of a name expat gives as "URI\x01local".
std::string_view local_name(const char* name) {
    // The byte 1 cannot occur in an XML document, so it cannot be confused with part of a URI or
    // name. A name in no namespace has no separator and is returned whole; the namespace itself is
    // not compared.
    const char* separator = std::strrchr(name, '\x01');
    return separator != nullptr ? separator + 1 : name;
}

// Reads one document: the counters and the stack start at zero only on construction. It keeps
// references to the types, the builder and the report, which must outlive it.
class quakeml_reader {
public:
    quakeml_reader(const std::vector<std::string>& types, event_builder& events, import_report& report)
        : types_(types), events_(events), report_(report) {}

    bool run(input_source& in, std::string& trouble);

private:
    // Expat calls plain functions, so these static members get the reader back from the user data
    // pointer that run() registers.
    static void XMLCALL on_start(void* self, const XML_Char* name, const XML_Char** attributes) {
        static_cast<quakeml_reader*>(self)->start(name, attributes);
    }
    static void XMLCALL on_end(void* self, const XML_Char* name) { static_cast<quakeml_reader*>(self)->end(name); }
    static void XMLCALL on_text(void* self, const XML_Char* s, int length) {
        static_cast<quakeml_reader*>(self)->text(std::string_view(s, static_cast<std::size_t>(length)));
    }
    // Markup without a handler of its own, such as comments, ends up here. It is ignored but
    // counts as progress, so a long run of small comments does not look like one huge token.
    static void XMLCALL on_other(void* self, const XML_Char*, int) { static_cast<quakeml_reader*>(self)->progress(); }
    static void XMLCALL on_entity_declaration(void* self, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                              const XML_Char*, const XML_Char*, const XML_Char*) {
        auto* reader = static_cast<quakeml_reader*>(self);
        // Set before the parser is stopped, so that run() reports this reason instead of expat's
        // general word for an aborted parse.
        reader->refused_ = "the document declares an entity (refused)";
        XML_StopParser(reader->parser_, XML_FALSE);
    }
    static void XMLCALL on_doctype(void* self, const XML_Char*, const XML_Char*, const XML_Char*, int) {
        auto* reader = static_cast<quakeml_reader*>(self);
        reader->refused_ = "the document has a document type declaration (refused)";
        XML_StopParser(reader->parser_, XML_FALSE);
    }
    static int XMLCALL on_external_entity(XML_Parser, const XML_Char*, const XML_Char*, const XML_Char*,
                                          const XML_Char*) {
        // This value is zero, which expat takes as a failure of the handler and turns into a parse
        // error.
        return XML_STATUS_ERROR;  // nothing is fetched
    }

    // Notes where in the input the current callback's markup or text begins; run() measures from
    // here how much expat holds without having reported anything.
    void progress() { last_progress_ = static_cast<std::uint64_t>(XML_GetCurrentByteIndex(parser_)); }
    // The element `up` levels above the open one: 0 its parent, 1 its grandparent.
    element parent(std::size_t up) const {
        // The open element is in slot depth_ - 1, so at depth 7 its parent is slot 5 and its
        // grandparent slot 4. The first test keeps the unsigned subtraction from wrapping near the
        // root, the second covers levels too deep to be recorded.
        return depth_ >= up + 2 && depth_ - up - 2 < stack_.size() ? stack_[depth_ - up - 2] : element::other;
    }
    void start(const XML_Char* name, const XML_Char** attributes);
    void end(const XML_Char* name);
    void text(std::string_view s) {
        progress();
        // Text outside a wanted element has no target and is dropped.
        if (target_ != nullptr) target_->append(s);
    }
    void finish_event();

    const std::vector<std::string>& types_;
    event_builder& events_;
    import_report& report_;
    XML_Parser parser_ = nullptr;
    // The kinds of the outermost 16 open elements. Deeper ones are counted in depth_ but not
    // stored, so nesting costs no memory.
    std::array<element, 16> stack_{};
    std::size_t depth_ = 0;        // elements open
    std::size_t event_depth_ = 0;  // depth_ inside the open event; 0 outside any
    std::uint64_t event_line_ = 0;
    std::uint64_t last_progress_ = 0;
    bounded_text* target_ = nullptr;  // the text being collected
    // Slots are kept from one event to the next to reuse their strings, so the vector's size is
    // not the event's count: origin_count_ is, and slots past it hold old texts.
    std::vector<origin> origins_;
    std::vector<magnitude> magnitudes_;
    std::size_t origin_count_ = 0;  // of this event, kept or not
    std::size_t magnitude_count_ = 0;
    bounded_text preferred_origin_, preferred_magnitude_;
    std::string refused_;
    bool output_failed_ = false;
};

void quakeml_reader::start(const XML_Char* name, const XML_Char** attributes) {
    progress();
    const element e = element_named(local_name(name));
    // Slots are overwritten, never cleared: those at or above depth_ are stale, and parent() looks
    // only below the open element.
    if (depth_ < stack_.size()) stack_[depth_] = e;
    ++depth_;
    // A child element ends the collecting of its parent's text. This also has to come before the
    // emplace_back calls below, which may move the very texts target_ points into.
    target_ = nullptr;
    // Only the outermost event counts; one nested inside it is treated like an unknown child.
    if (e == element::event && event_depth_ == 0) {
        event_depth_ = depth_;
        event_line_ = XML_GetCurrentLineNumber(parser_);
        origin_count_ = magnitude_count_ = 0;
        preferred_origin_.clear();
        preferred_magnitude_.clear();
        return;
    }
    if (event_depth_ == 0) return;
    const std::size_t level = depth_ - event_depth_;  // 1: a child of the event
    // Clears first because the slot may hold an earlier event's id, which would otherwise remain
    // when the attribute is absent. Expat gives the attributes as name and value pairs ended by a
    // null name.
    const auto id = [&](bounded_text& to) {
        to.clear();
        for (const XML_Char** a = attributes; *a != nullptr; a += 2) {
            if (local_name(a[0]) == "publicID") to.append(a[1]);
        }
    };
    if (level == 1 && e == element::origin) {
        // The count goes on past the limit although no slot is filled: the 65th origin makes it
        // 65, which is how finish_event() knows to refuse the event.
        if (origin_count_++ < element_limit) {
            if (origins_.size() < origin_count_) origins_.emplace_back();
            origin& o = origins_[origin_count_ - 1];
            id(o.id);
            o.time.clear(), o.latitude.clear(), o.longitude.clear(), o.depth.clear();
        }
    } else if (level == 1 && e == element::magnitude) {
        if (magnitude_count_++ < element_limit) {
            if (magnitudes_.size() < magnitude_count_) magnitudes_.emplace_back();
            magnitude& m = magnitudes_[magnitude_count_ - 1];
            id(m.id);
            m.value.clear(), m.type.clear();
        }
    } else if (level == 1 && e == element::preferred_origin) {
        target_ = &preferred_origin_;
        target_->clear();
    } else if (level == 1 && e == element::preferred_magnitude) {
        target_ = &preferred_magnitude_;
        target_->clear();
    } else if (level == 3 && e == element::value && parent(1) == element::origin && origin_count_ <= element_limit) {
        origin& o = origins_[origin_count_ - 1];
        switch (parent(0)) {
        case element::time: target_ = &o.time; break;
        case element::latitude: target_ = &o.latitude; break;
        case element::longitude: target_ = &o.longitude; break;
        case element::depth: target_ = &o.depth; break;
        default: break;
        }
        if (target_ != nullptr) target_->clear();
    } else if (magnitude_count_ > 0 && magnitude_count_ <= element_limit) {
        magnitude& m = magnitudes_[magnitude_count_ - 1];
        if (level == 2 && e == element::type && parent(0) == element::magnitude) target_ = &m.type;
        if (level == 3 && e == element::value && parent(0) == element::mag && parent(1) == element::magnitude) {
            target_ = &m.value;
        }
        // When an element is repeated within one magnitude, the later text replaces the earlier
        // instead of being joined to it.
        if (target_ != nullptr) target_->clear();
    }
}

void quakeml_reader::end(const XML_Char*) {
    progress();
    target_ = nullptr;
    // Tested before the decrement, while depth_ still includes the closing element. Outside an
    // event event_depth_ is 0 and depth_ at least 1, so they cannot match.
    if (depth_ == event_depth_) {
        finish_event();
        event_depth_ = 0;
    }
    --depth_;
}

void quakeml_reader::finish_event() {
    // Reports the event at the line of its start tag; each use returns at once, so a refused event
    // is not added and the parse goes on to the next one.
    const auto refuse = [&](const std::string& why) { events_.not_an_event(event_line_, why); };
    if (origin_count_ > element_limit || magnitude_count_ > element_limit) {
        return refuse("an event of more than " + std::to_string(element_limit) + " origins or magnitudes");
    }
    const std::size_t kept_origins = origin_count_, kept_magnitudes = magnitude_count_;
    // The origin: the preferred one, or the only one; the first of several, told.
    const origin* o = nullptr;
    const std::string& preferred = preferred_origin_.text;
    // A named origin that is absent refuses the event rather than falling back to another one.
    // Only an absent or blank preference leads to the first origin in document order.
    if (!trim(preferred).empty()) {
        for (std::size_t i = 0; i < kept_origins && o == nullptr; ++i) {
            if (origins_[i].id.text == trim(preferred)) o = &origins_[i];
        }
        if (o == nullptr) return refuse("its preferred origin " + std::string(trim(preferred)) + " is not in it");
    } else if (kept_origins > 0) {
        o = &origins_[0];
        if (kept_origins > 1) {
            report_.tell(event_line_, finding::choice,
                         "no preferred origin: the first of " + std::to_string(kept_origins) + " taken");
        }
    }
    // The magnitude: by --magnitude's types (the preferred one first), else the preferred one.
    const magnitude* m = nullptr;
    const std::string_view preferred_m = trim(preferred_magnitude_.text);
    if (!types_.empty()) {
        // The order of the types is the order of preference: with ML then Mw asked for, any ML
        // wins over every Mw. When none matches, m stays null and the event goes on without a
        // magnitude.
        for (const std::string& type : types_) {
            for (std::size_t i = 0; i < kept_magnitudes; ++i) {
                const magnitude& c = magnitudes_[i];
                if (!same_name(trim(c.type.text), type)) continue;
                // The first match stands unless another of the same type carries the preferred id.
                if (m == nullptr || c.id.text == preferred_m) m = &c;
            }
            if (m != nullptr) break;
        }
    } else if (!preferred_m.empty()) {
        for (std::size_t i = 0; i < kept_magnitudes && m == nullptr; ++i) {
            if (magnitudes_[i].id.text == preferred_m) m = &magnitudes_[i];
        }
        if (m == nullptr) return refuse("its preferred magnitude " + std::string(preferred_m) + " is not in it");
    } else if (kept_magnitudes > 0) {
        m = &magnitudes_[0];
        if (kept_magnitudes > 1) {
            report_.tell(event_line_, finding::choice,
                         "no preferred magnitude: the first of " + std::to_string(kept_magnitudes) + " taken");
        }
    }
    raw_event e;
    e.line = event_line_;
    e.depth_in_metres = true;
    if (o != nullptr) {
        // All four are checked before any is used, since an overlong text is incomplete. Without
        // an origin these fields are simply left unset.
        for (const bounded_text* t : {&o->time, &o->latitude, &o->longitude, &o->depth}) {
            if (t->too_long) return refuse("a value of more than " + std::to_string(text_limit) + " bytes");
        }
        e[field::time] = trim(o->time.text);
        e[field::latitude] = trim(o->latitude.text);
        e[field::longitude] = trim(o->longitude.text);
        e[field::depth] = trim(o->depth.text);
    }
    // Unlike an overlong origin value, an overlong magnitude does not refuse the event: the field
    // is left unset.
    if (m != nullptr && !m->value.too_long) e[field::magnitude] = trim(m->value.text);
    if (!events_.add(e)) {
        // The flag tells run() that this stop comes from the output, not from the document.
        output_failed_ = true;
        XML_StopParser(parser_, XML_FALSE);
    }
}

// One pass over the input; each way out of the loop passes the single XML_ParserFree below.
bool quakeml_reader::run(input_source& in, std::string& trouble) {
    parser_ = XML_ParserCreateNS(nullptr, '\x01');
    if (parser_ == nullptr) {
        trouble = "out of memory";
        return false;
    }
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, on_start, on_end);
    XML_SetCharacterDataHandler(parser_, on_text);
    XML_SetDefaultHandlerExpand(parser_, on_other);
    // No DTD, no entities and nothing from outside: QuakeML has no document type declaration,
    // so one stops the parse (and so would an entity declaration); an external reference is an
    // error, and parameter entities are never parsed.
    XML_SetStartDoctypeDeclHandler(parser_, on_doctype);
    XML_SetEntityDeclHandler(parser_, on_entity_declaration);
    XML_SetExternalEntityRefHandler(parser_, on_external_entity);
    XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);
    std::uint64_t fed = 0;
    bool ok = true;
    for (;;) {
        const std::string_view bytes = in.next_bytes();
        const bool last = bytes.empty();
        // An empty chunk means either the end or a failed read. Without this test a read error
        // would be passed to expat as the end of the document.
        if (last && in.error() != 0) {
            trouble = std::string("read: ") + std::strerror(in.error());
            ok = false;
            break;
        }
        // The last call passes no bytes but marks the end, which is when expat reports a document
        // that stops too early.
        if (XML_Parse(parser_, bytes.data(), static_cast<int>(bytes.size()), last ? XML_TRUE : XML_FALSE) !=
            XML_STATUS_OK) {
            ok = false;
            // Leaves trouble empty, by which the caller tells an output failure from a bad
            // document.
            if (output_failed_) break;
            trouble = "line " + std::to_string(XML_GetCurrentLineNumber(parser_)) + ": " +
                      (refused_.empty() ? std::string("XML: ") + XML_ErrorString(XML_GetErrorCode(parser_)) : refused_);
            break;
        }
        fed += bytes.size();
        // Expat holds back an unfinished token and calls nothing meanwhile, so the gap grows with
        // each chunk. With the last callback at byte 5000, the parse is refused once more than
        // 1053576 bytes are fed.
        if (fed - last_progress_ > token_limit) {
            ok = false;
            trouble = "line " + std::to_string(XML_GetCurrentLineNumber(parser_)) +
                      ": an XML token of more than 1 MiB (refused)";
            break;
        }
        if (last) break;
    }
    XML_ParserFree(parser_);
    parser_ = nullptr;
    return ok;
}

}  // namespace

bool read_quakeml(input_source& in, const std::vector<std::string>& magnitude_types, event_builder& events,
                  import_report& report, std::string& trouble) {
    quakeml_reader reader(magnitude_types, events, report);
    return reader.run(in, trouble);
}

}  // namespace catconv::import
