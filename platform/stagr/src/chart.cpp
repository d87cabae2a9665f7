/*
 * Builds a chart's state list from SCXML text with pugixml and then resolves its references to
 * indices. Each document is first checked for bad UTF-8 and NUL bytes, then parsed. DocumentReader
 * walks its elements depth-first, appends each state after its parent so that the root stays at
 * index 0, and refuses anything unsupported with a "file:line" message. Resolve runs once after
 * all documents are read, so a target or initial state may name a state that comes later or sits
 * in another document.
 */
#include "stagr/chart.hpp"

#include <pugixml.hpp>

#include <algorithm>
#include <set>
#include <sstream>
#include <unordered_map>

namespace stagr {

namespace {

// Drops a namespace prefix, so "sc:state" is handled as "state".
std::string LocalName(const pugi::xml_node& node) {
    const std::string name = node.name();
    const auto colon = name.find(':');
    return colon == std::string::npos ? name : name.substr(colon + 1);
}

// Counts state levels below the root; ReadState enforces it.
constexpr int MAX_DEPTH = 64;

// The attributes each element of the supported subset may carry.
const std::unordered_map<std::string, std::set<std::string>>& Attributes() {
    // "cond" is listed so that ReadTransition can give its own message for it instead of calling
    // it unknown. Elements missing from this map are refused by ReadChild.
    static const std::unordered_map<std::string, std::set<std::string>> ATTRIBUTES = {
        {"scxml", {"xmlns", "version", "initial", "name", "datamodel", "binding"}},
        {"state", {"id", "initial"}},
        {"final", {"id"}},
        {"initial", {"id"}},
        {"transition", {"event", "target", "type", "cond"}},
        {"onentry", {}},
        {"onexit", {}},
        {"invoke", {"id", "src"}},
        {"action", {"name"}},
    };
    return ATTRIBUTES;
}

// Offset of the first byte that is not well-formed UTF-8 (or is NUL), or npos.
std::size_t FirstBadByte(const std::string& text) {
    // The lead byte sets the number of continuation bytes and the allowed range of the first one.
    // For example, the euro sign E2 82 AC has a length of 2 with both bytes in 80–BF, so i
    // advances by 3.
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    for (std::size_t i = 0; i < size;) {
        const unsigned char c = p[i];
        std::size_t length = 0;
        unsigned int low = 0x80;
        unsigned int high = 0xBF;
        if (c == 0) return i;
        if (c < 0x80) {
            ++i;
            continue;
        }
        // C0 and C1 are left out because they could only start overlong forms.
        if (c >= 0xC2 && c <= 0xDF) {
            length = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 2;
            // After E0 the second byte must be at least A0; anything lower is an overlong
            // three-byte form.
            if (c == 0xE0) low = 0xA0;
            if (c == 0xED) high = 0x9F;  // no UTF-16 surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 3;
            // F0 needs at least 90 to refuse overlong forms, and F4 allows at most 8F so that
            // nothing beyond U+10FFFF passes.
            if (c == 0xF0) low = 0x90;
            if (c == 0xF4) high = 0x8F;
        } else {
            // A continuation byte used as a lead, or any byte from F5 to FF, is bad.
            return i;
        }
        for (std::size_t k = 1; k <= length; ++k) {
            // A sequence cut off by the end of the text is reported at its lead byte.
            if (i + k >= size) return i;
            const unsigned char next = p[i + k];
            if (k == 1 ? (next < low || next > high) : (next < 0x80 || next > 0xBF)) return i;
        }
        i += length + 1;
    }
    return std::string::npos;
}

// Builds the states of one document into the chart's state list.
class DocumentReader {
public:
    // m_text and m_file are held by reference and must outlive the reader; AddDocument uses it
    // only within one expression.
    DocumentReader(std::vector<State>& states, std::unordered_map<std::string, int>& ids, const std::string& text,
                   const std::string& file)
        : m_states(states), m_ids(ids), m_text(text), m_file(file) {
        for (std::size_t i = 0; i < m_text.size(); ++i) {
            if (m_text[i] == '\n') m_line_starts.push_back(i + 1);
        }
    }

    // Bytes are checked before parsing, so the error names the line of the bad byte itself.
    void Read(bool appended) {
        if (const std::size_t bad = FirstBadByte(m_text); bad != std::string::npos) {
            throw ChartError(At(static_cast<std::ptrdiff_t>(bad)) +
                             (m_text[bad] == '\0' ? ": a NUL byte" : ": a byte that is not UTF-8"));
        }
        pugi::xml_document doc;
        const pugi::xml_parse_result result = doc.load_buffer(m_text.data(), m_text.size());
        if (!result) {
            throw ChartError(At(static_cast<std::ptrdiff_t>(result.offset)) + ": not well-formed XML: " +
                             result.description());
        }
        const pugi::xml_node root = doc.document_element();
        if (LocalName(root) != "scxml") {
            throw ChartError(WhereOf(root).Describe() + ": root element is <" + root.name() + ">, not <scxml>");
        }
        // A second top-level element is refused here with its own line.
        for (pugi::xml_node other = root.next_sibling(); other; other = other.next_sibling()) {
            if (other.type() == pugi::node_element) {
                throw ChartError(WhereOf(other).Describe() + ": a second root element <" + other.name() + ">");
            }
        }
        CheckAttributes(root);
        // Only the first document clears the list and creates the root. Its id is empty, and Find
        // never matches an empty id, so no transition or initial state can name the root.
        if (!appended) {
            m_states.clear();
            m_ids.clear();
            State top;
            top.id = "";
            top.where = WhereOf(root);
            top.initial = root.attribute("initial").value();
            top.initial_where = top.where;
            m_states.push_back(top);
            ReadContent(root, 0);
            return;
        }
        // A top-level <state> whose id already exists is merged into that state. Everything else
        // goes through ReadChild at the root, where a repeated id, including a <final>, is refused
        // as a duplicate.
        for (const pugi::xml_node& child : root.children()) {
            if (child.type() != pugi::node_element) continue;
            const std::string id = child.attribute("id").value();
            const auto existing = id.empty() ? m_ids.end() : m_ids.find(id);
            if (LocalName(child) == "state" && existing != m_ids.end()) {
                const int index = existing->second;
                State& state = m_states[static_cast<std::size_t>(index)];
                CheckAttributes(child);
                if (state.final) {
                    throw ChartError(WhereOf(child).Describe() + ": \"" + id + "\" is a final state (at " +
                                     state.where.Describe() + "), which holds nothing");
                }
                if (child.attribute("initial")) {
                    if (!state.initial.empty()) {
                        throw ChartError(WhereOf(child).Describe() + ": a second initial state for \"" + id +
                                         "\" (first at " + state.initial_where.Describe() + ")");
                    }
                    state.initial = child.attribute("initial").value();
                    state.initial_where = WhereOf(child);
                }
                // The state reference is not used after this call, because reading nested states
                // grows m_states and may move it.
                ReadContent(child, index);
            } else {
                ReadChild(child, 0);
            }
        }
    }

private:
    // Only element nodes are read; text and comments are skipped.
    void ReadContent(const pugi::xml_node& node, int state) {
        for (const pugi::xml_node& child : node.children()) {
            if (child.type() == pugi::node_element) ReadChild(child, state);
        }
    }

    void ReadChild(const pugi::xml_node& node, int parent) {
        const std::string name = LocalName(node);
        CheckAttributes(node);
        // A child of a final state is refused before its kind is even looked at.
        if (m_states[static_cast<std::size_t>(parent)].final) {
            throw ChartError(WhereOf(node).Describe() + ": <" + node.name() + "> inside the final state \"" +
                             m_states[static_cast<std::size_t>(parent)].id + "\", which holds nothing");
        }
        // At the top level only states are allowed, so transitions, actions and invokes there are
        // errors.
        if (parent == 0 && name != "state" && name != "final") {
            throw ChartError(WhereOf(node).Describe() + ": <" + node.name() + "> outside a state");
        }
        if (name == "state" || name == "final") {
            ReadState(node, parent);
        } else if (name == "transition") {
            m_states[parent].transitions.push_back(ReadTransition(node));
        } else if (name == "onentry") {
            ReadActions(node, m_states[parent].on_entry);
        } else if (name == "onexit") {
            ReadActions(node, m_states[parent].on_exit);
        } else if (name == "invoke") {
            const std::string src = node.attribute("src").value();
            if (src.empty()) throw ChartError(WhereOf(node).Describe() + ": <invoke> without src");
            // The same activity may appear in different states, but only once in any one state.
            auto& activities = m_states[parent].activities;
            for (const NamedRef& other : activities) {
                if (other.name == src) {
                    throw ChartError(WhereOf(node).Describe() + ": activity \"" + src +
                                     "\" invoked twice in one state (first at " + other.where.Describe() + ")");
                }
            }
            activities.push_back({src, WhereOf(node)});
        } else if (name == "initial") {
            ReadInitial(node, parent);
        } else {
            throw ChartError(WhereOf(node).Describe() + ": unsupported element <" + node.name() + ">");
        }
    }

    void ReadState(const pugi::xml_node& node, int parent) {
        State state;
        state.id = node.attribute("id").value();
        state.where = WhereOf(node);
        if (state.id.empty()) throw ChartError(state.where.Describe() + ": <" + node.name() + "> without id");
        state.final = LocalName(node) == "final";
        // Ids are unique across every document, because m_ids holds them all.
        if (const auto first = m_ids.find(state.id); first != m_ids.end()) {
            throw ChartError(state.where.Describe() + ": duplicate state id \"" + state.id + "\" (first at " +
                             m_states[static_cast<std::size_t>(first->second)].where.Describe() + ")");
        }
        // The reader, and entering a state, go down the nesting one call per
        // level: a chart nested beyond any real use is refused, not followed
        // until the stack runs out.
        int depth = 1;
        // Counts the new state and each ancestor below the root. For example, a state under B,
        // where B is under A and A is at the top level, has a depth of 3.
        for (int s = parent; s > 0; s = m_states[s].parent) ++depth;
        if (depth > MAX_DEPTH) {
            throw ChartError(state.where.Describe() + ": states nested deeper than " + std::to_string(MAX_DEPTH) +
                             " levels");
        }
        state.parent = parent;
        state.initial = node.attribute("initial").value();
        state.initial_where = state.where;
        // The id is registered before the children are read, so a child reusing its parent's id is
        // refused as a duplicate.
        const int index = static_cast<int>(m_states.size());
        m_ids.emplace(state.id, index);
        m_states.push_back(state);
        // Children keep document order, and Resolve enters the first one when no initial state is
        // named.
        m_states[parent].children.push_back(index);
        ReadContent(node, index);
    }

    void ReadInitial(const pugi::xml_node& node, int parent) {
        // Only the first <transition> is used. Without one, the target reads as empty and the
        // <initial> is refused; the transition's line becomes initial_where for later messages.
        const pugi::xml_node transition = node.child("transition");
        const std::string target = transition.attribute("target").value();
        if (target.empty()) throw ChartError(WhereOf(node).Describe() + ": <initial> without a transition target");
        if (!m_states[parent].initial.empty()) {
            throw ChartError(WhereOf(node).Describe() + ": a second initial state for \"" +
                             (parent == 0 ? std::string("scxml") : m_states[parent].id) + "\" (first at " +
                             m_states[parent].initial_where.Describe() + ")");
        }
        m_states[parent].initial = target;
        m_states[parent].initial_where = WhereOf(transition);
    }

    Transition ReadTransition(const pugi::xml_node& node) {
        Transition t;
        t.where = WhereOf(node);
        if (node.attribute("cond")) {
            throw ChartError(t.where.Describe() + ": transition conditions (cond) are not supported");
        }
        // The event attribute splits on whitespace, so "a b.c" gives two descriptors.
        std::istringstream events(node.attribute("event").value());
        for (std::string e; events >> e;) t.events.push_back(e);
        if (t.events.empty()) throw ChartError(t.where.Describe() + ": transition without event");
        const pugi::xml_attribute target = node.attribute("target");
        t.target = target.value();
        // Written but empty: a target was meant and is missing, unlike a
        // transition without the attribute, which stays in its state.
        if (target && t.target.find_first_not_of(" \t\r\n") == std::string::npos) {
            throw ChartError(t.where.Describe() + ": transition with an empty target");
        }
        // Any space, even a leading one, is refused, so the target must be exactly one id.
        if (t.target.find(' ') != std::string::npos) {
            throw ChartError(t.where.Describe() + ": a transition has one target at most");
        }
        // Only the exact value "internal" sets the flag; any other type leaves it false.
        t.internal = std::string(node.attribute("type").value()) == "internal";
        ReadActions(node, t.actions);
        return t;
    }

    // Actions keep document order, which is the order they are later run in.
    void ReadActions(const pugi::xml_node& node, std::vector<NamedRef>& actions) {
        for (const pugi::xml_node& child : node.children()) {
            if (child.type() != pugi::node_element) continue;
            if (LocalName(child) != "action") {
                throw ChartError(WhereOf(child).Describe() + ": unsupported executable content <" + child.name() + ">");
            }
            const std::string name = child.attribute("name").value();
            if (name.empty()) throw ChartError(WhereOf(child).Describe() + ": <action> without name");
            actions.push_back({name, WhereOf(child)});
        }
    }

    // Refuses an attribute the element does not take: a misspelt one would
    // otherwise be ignored without a word.
    void CheckAttributes(const pugi::xml_node& node) const {
        const auto known = Attributes().find(LocalName(node));
        if (known == Attributes().end()) return;  // the element itself is refused
        for (const pugi::xml_attribute& attribute : node.attributes()) {
            const std::string name = attribute.name();
            // Namespace declarations such as "xmlns:x" are allowed only on <scxml>.
            const bool declaration = LocalName(node) == "scxml" && name.rfind("xmlns:", 0) == 0;
            if (!declaration && known->second.count(name) == 0) {
                throw ChartError(WhereOf(node).Describe() + ": <" + node.name() + "> has an unknown attribute \"" +
                                 name + "\"");
            }
        }
    }

    Where WhereOf(const pugi::xml_node& node) const { return Where{m_file, LineAt(node.offset_debug())}; }

    std::string At(std::ptrdiff_t offset) const { return m_file + ":" + std::to_string(LineAt(offset)); }

    int LineAt(std::ptrdiff_t offset) const {
        if (offset < 0) return 0;
        const auto at = static_cast<std::size_t>(offset);
        return 1 + static_cast<int>(std::upper_bound(m_line_starts.begin(), m_line_starts.end(), at) -
                                    m_line_starts.begin());
    }

    std::vector<State>& m_states;
    std::unordered_map<std::string, int>& m_ids;
    std::vector<std::size_t> m_line_starts;  // offsets just after each line feed
    const std::string& m_text;
    const std::string& m_file;
};

// Strict: a state is not its own descendant. The walk goes up the parents and ends past the root,
// whose parent is -1.
bool IsDescendant(const std::vector<State>& states, int state, int ancestor) {
    for (int s = states[state].parent; s >= 0; s = states[s].parent) {
        if (s == ancestor) return true;
    }
    return false;
}

}  // namespace

// The main document comes first because it resets the list; appended documents follow in order,
// and Resolve runs once over them all.
Chart Chart::Load(const std::string& file, const std::vector<std::string>& appended, const Reader& read) {
    Chart chart;
    chart.AddDocument(read(file), file, false);
    for (const std::string& more : appended) chart.AddDocument(read(more), more, true);
    chart.Resolve();
    return chart;
}

Chart Chart::Parse(const std::string& text, const std::string& name) {
    Chart chart;
    chart.AddDocument(text, name, false);
    chart.Resolve();
    return chart;
}

// For example, "error" and "error.*" both match "error" and "error.io" but not "errors", because
// the character after "error" must be a '.'.
bool MatchesDescriptor(const std::string& descriptor, const std::string& name) {
    if (descriptor == "*") return true;
    std::string d = descriptor;
    if (d.size() >= 2 && d.compare(d.size() - 2, 2, ".*") == 0) d.resize(d.size() - 2);
    if (name.size() < d.size() || name.compare(0, d.size(), d) != 0) return false;
    return name.size() == d.size() || name[d.size()] == '.';
}

int Chart::Find(const std::string& id) const {
    const auto found = id.empty() ? m_ids.end() : m_ids.find(id);
    return found == m_ids.end() ? -1 : found->second;
}

// Follows the initial_index values that Resolve sets, so it is only meaningful after Resolve. A
// deeper named initial state is followed on from there.
int Chart::EnteredLeaf(int state) const {
    while (m_states[static_cast<std::size_t>(state)].initial_index >= 0) {
        state = m_states[static_cast<std::size_t>(state)].initial_index;
    }
    return state;
}

// Within a state the first matching transition wins; {-1, -1} means no state accepts the event.
Chart::Choice Chart::Select(int leaf, const std::string& event) const {
    for (int s = leaf; s >= 0; s = m_states[static_cast<std::size_t>(s)].parent) {
        const std::vector<Transition>& transitions = m_states[static_cast<std::size_t>(s)].transitions;
        for (std::size_t i = 0; i < transitions.size(); ++i) {
            const std::vector<std::string>& events = transitions[i].events;
            if (std::any_of(events.begin(), events.end(),
                            [&](const std::string& d) { return MatchesDescriptor(d, event); })) {
                return {s, static_cast<int>(i)};
            }
        }
    }
    return {};
}

void Chart::AddDocument(const std::string& text, const std::string& name, bool appended) {
    DocumentReader(m_states, m_ids, text, name).Read(appended);
}

void Chart::Resolve() {
    // A size below 2 means that only the root exists.
    if (m_states.size() < 2) throw ChartError(m_states[0].where.Describe() + ": the chart has no state");
    for (std::size_t i = 0; i < m_states.size(); ++i) {
        State& s = m_states[i];
        if (!s.initial.empty()) {
            s.initial_index = Find(s.initial);
            // The initial state must lie strictly inside the state. For example, a sibling named
            // as A's initial state is refused, while a grandchild is accepted.
            if (s.initial_index < 0 || !IsDescendant(m_states, s.initial_index, static_cast<int>(i))) {
                throw ChartError(s.initial_where.Describe() + ": initial state \"" + s.initial +
                                 "\" is not a state inside \"" + (i == 0 ? "scxml" : s.id) + "\"");
            }
        } else if (!s.children.empty()) {
            // Without a named initial state, the first child in document order is entered; for a
            // merged state this is the first child from the earliest document.
            s.initial_index = s.children.front();
        }
        for (Transition& t : s.transitions) {
            if (t.target.empty()) continue;
            // A target may name any state in the chart, whatever its depth or document.
            t.target_index = Find(t.target);
            if (t.target_index < 0) {
                throw ChartError(t.where.Describe() + ": transition target \"" + t.target + "\" does not exist");
            }
        }
    }
    // A chart that starts in a final state starts where it ends; at the top
    // level it would answer nothing, Exit included, for ever.
    const State& first = m_states[static_cast<std::size_t>(EnteredLeaf(0))];
    if (first.final) {
        throw ChartError(first.where.Describe() + ": the chart starts in the final state \"" + first.id +
                         "\"");
    }
}

}  // namespace stagr
