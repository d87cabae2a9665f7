#include "stagr/chart.hpp"

#include <pugixml.hpp>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace stagr {

namespace {

std::string LocalName(const pugi::xml_node& node) {
    const std::string name = node.name();
    const auto colon = name.find(':');
    return colon == std::string::npos ? name : name.substr(colon + 1);
}

constexpr int kMaxDepth = 64;

// Builds the states of one document into the chart's state list.
class DocumentReader {
public:
    DocumentReader(std::vector<State>& states, const std::string& text, const std::string& file)
        : m_states(states), m_text(text), m_file(file) {}

    void Read(bool appended) {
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
        if (!appended) {
            m_states.clear();
            State top;
            top.id = "";
            top.where = WhereOf(root);
            top.initial = root.attribute("initial").value();
            top.initialWhere = top.where;
            m_states.push_back(top);
            ReadContent(root, 0);
            return;
        }
        for (const pugi::xml_node& child : root.children()) {
            if (child.type() != pugi::node_element) continue;
            const std::string id = child.attribute("id").value();
            const auto existing = std::find_if(m_states.begin(), m_states.end(),
                                               [&](const State& s) { return !s.id.empty() && s.id == id; });
            if (LocalName(child) == "state" && existing != m_states.end()) {
                const int index = static_cast<int>(existing - m_states.begin());
                if (existing->initial.empty() && child.attribute("initial")) {
                    existing->initial = child.attribute("initial").value();
                    existing->initialWhere = WhereOf(child);
                }
                ReadContent(child, index);
            } else {
                ReadChild(child, 0);
            }
        }
    }

private:
    void ReadContent(const pugi::xml_node& node, int state) {
        for (const pugi::xml_node& child : node.children()) {
            if (child.type() == pugi::node_element) ReadChild(child, state);
        }
    }

    void ReadChild(const pugi::xml_node& node, int parent) {
        const std::string name = LocalName(node);
        if (parent == 0 && name != "state" && name != "final") {
            throw ChartError(WhereOf(node).Describe() + ": <" + node.name() + "> outside a state");
        }
        if (name == "state" || name == "final") {
            ReadState(node, parent);
        } else if (name == "transition") {
            m_states[parent].transitions.push_back(ReadTransition(node));
        } else if (name == "onentry") {
            ReadActions(node, m_states[parent].onEntry);
        } else if (name == "onexit") {
            ReadActions(node, m_states[parent].onExit);
        } else if (name == "invoke") {
            const std::string src = node.attribute("src").value();
            if (src.empty()) throw ChartError(WhereOf(node).Describe() + ": <invoke> without src");
            m_states[parent].activities.push_back({src, WhereOf(node)});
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
        for (const State& s : m_states) {
            if (s.id == state.id) {
                throw ChartError(state.where.Describe() + ": duplicate state id \"" + state.id + "\" (first at " +
                                 s.where.Describe() + ")");
            }
        }
        // The reader, and entering a state, go down the nesting one call per
        // level: a chart nested beyond any real use is refused, not followed
        // until the stack runs out.
        int depth = 1;
        for (int s = parent; s > 0; s = m_states[s].parent) ++depth;
        if (depth > kMaxDepth) {
            throw ChartError(state.where.Describe() + ": states nested deeper than " + std::to_string(kMaxDepth) +
                             " levels");
        }
        state.parent = parent;
        state.initial = node.attribute("initial").value();
        state.initialWhere = state.where;
        const int index = static_cast<int>(m_states.size());
        m_states.push_back(state);
        m_states[parent].children.push_back(index);
        ReadContent(node, index);
    }

    void ReadInitial(const pugi::xml_node& node, int parent) {
        const pugi::xml_node transition = node.child("transition");
        const std::string target = transition.attribute("target").value();
        if (target.empty()) throw ChartError(WhereOf(node).Describe() + ": <initial> without a transition target");
        m_states[parent].initial = target;
        m_states[parent].initialWhere = WhereOf(transition);
    }

    Transition ReadTransition(const pugi::xml_node& node) {
        Transition t;
        t.where = WhereOf(node);
        if (node.attribute("cond")) {
            throw ChartError(t.where.Describe() + ": transition conditions (cond) are not supported");
        }
        std::istringstream events(node.attribute("event").value());
        for (std::string e; events >> e;) t.events.push_back(e);
        if (t.events.empty()) throw ChartError(t.where.Describe() + ": transition without event");
        t.target = node.attribute("target").value();
        if (t.target.find(' ') != std::string::npos) {
            throw ChartError(t.where.Describe() + ": a transition has one target at most");
        }
        t.internal = std::string(node.attribute("type").value()) == "internal";
        ReadActions(node, t.actions);
        return t;
    }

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

    Where WhereOf(const pugi::xml_node& node) const { return Where{m_file, LineAt(node.offset_debug())}; }

    std::string At(std::ptrdiff_t offset) const { return m_file + ":" + std::to_string(LineAt(offset)); }

    int LineAt(std::ptrdiff_t offset) const {
        if (offset < 0) return 0;
        const auto end = m_text.begin() + std::min<std::ptrdiff_t>(offset, static_cast<std::ptrdiff_t>(m_text.size()));
        return 1 + static_cast<int>(std::count(m_text.begin(), end, '\n'));
    }

    std::vector<State>& m_states;
    const std::string& m_text;
    const std::string& m_file;
};

std::string ReadFile(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw ChartError(file + ": cannot open the state chart");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool IsDescendant(const std::vector<State>& states, int state, int ancestor) {
    for (int s = states[state].parent; s >= 0; s = states[s].parent) {
        if (s == ancestor) return true;
    }
    return false;
}

}  // namespace

Chart Chart::Load(const std::string& file, const std::vector<std::string>& appended) {
    Chart chart;
    chart.AddDocument(ReadFile(file), file, false);
    for (const std::string& more : appended) chart.AddDocument(ReadFile(more), more, true);
    chart.Resolve();
    return chart;
}

Chart Chart::Parse(const std::string& text, const std::string& name) {
    Chart chart;
    chart.AddDocument(text, name, false);
    chart.Resolve();
    return chart;
}

int Chart::Find(const std::string& id) const {
    for (std::size_t i = 1; i < m_states.size(); ++i) {
        if (m_states[i].id == id) return static_cast<int>(i);
    }
    return -1;
}

void Chart::AddDocument(const std::string& text, const std::string& name, bool appended) {
    DocumentReader(m_states, text, name).Read(appended);
}

void Chart::Resolve() {
    if (m_states.size() < 2) throw ChartError(m_states[0].where.Describe() + ": the chart has no state");
    for (std::size_t i = 0; i < m_states.size(); ++i) {
        State& s = m_states[i];
        if (!s.initial.empty()) {
            s.initialIndex = Find(s.initial);
            if (s.initialIndex < 0 || !IsDescendant(m_states, s.initialIndex, static_cast<int>(i))) {
                throw ChartError(s.initialWhere.Describe() + ": initial state \"" + s.initial +
                                 "\" is not a state inside \"" + (i == 0 ? "scxml" : s.id) + "\"");
            }
        } else if (!s.children.empty()) {
            s.initialIndex = s.children.front();
        }
        for (Transition& t : s.transitions) {
            if (t.target.empty()) continue;
            t.targetIndex = Find(t.target);
            if (t.targetIndex < 0) {
                throw ChartError(t.where.Describe() + ": transition target \"" + t.target + "\" does not exist");
            }
        }
    }
}

}  // namespace stagr
