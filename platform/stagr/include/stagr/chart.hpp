#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace stagr {

// A chart that cannot be used: the message says what and where ("file:line: ...").
class ChartError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where an element stands in its file, for error messages.
struct Where {
    std::string file;
    int line = 0;
    std::string Describe() const { return file + ":" + std::to_string(line); }
};

struct NamedRef {
    std::string name;
    Where where;
};

struct Transition {
    std::vector<std::string> events;  // descriptors; empty: never taken
    std::string target;               // empty: targetless
    int target_index = -1;
    bool internal = false;
    std::vector<NamedRef> actions;
    Where where;
};

struct State {
    std::string id;
    int parent = -1;
    std::vector<int> children;
    std::string initial;  // id of the child entered first; empty: the first child
    int initial_index = -1;
    Where initial_where;
    std::vector<NamedRef> on_entry;
    std::vector<NamedRef> on_exit;
    std::vector<NamedRef> activities;
    std::vector<Transition> transitions;
    Where where;
    bool final = false;  // a <final>: holds nothing
};

// The parsed model of an SCXML document and its appended documents: states,
// compound states, initial states, transitions on event names, actions
// (<action name="Group.Name"/>) in <onentry>, <onexit> and transitions, and
// activities (<invoke src="Name"/>) that run while their state is active.
// State 0 is the document root. An appended document's top-level state whose
// id already exists adds its content to that state; other elements are added
// at the top level.
class Chart {
public:
    // The text of a chart's file; throws ChartError when it cannot be read.
    using Reader = std::function<std::string(const std::string& file)>;

    // The chart of `file` with the `appended` documents, each read by `read`.
    // Throws ChartError for a file that cannot be read, XML that is not
    // well-formed, an unsupported element, a duplicate id, an empty or
    // unknown target or initial state, or a chart that starts in a final
    // state.
    static Chart Load(const std::string& file, const std::vector<std::string>& appended, const Reader& read);
    static Chart Parse(const std::string& text, const std::string& name = "<chart>");

    const std::vector<State>& States() const { return m_states; }
    int Find(const std::string& id) const;

    // The atomic state that entering `state` ends in, down its initial states.
    int EnteredLeaf(int state) const;

    // The transition an event takes while `leaf` is the innermost active
    // state: innermost state first, in document order. state < 0: none.
    struct Choice {
        int state = -1;
        int transition = -1;
    };
    Choice Select(int leaf, const std::string& event) const;

private:
    void AddDocument(const std::string& text, const std::string& name, bool appended);
    void Resolve();

    std::vector<State> m_states;
    std::unordered_map<std::string, int> m_ids;  // state index by id
};

// Whether an event name matches an SCXML event descriptor: the same name, a
// name that continues the descriptor after a '.', or "*".
bool MatchesDescriptor(const std::string& descriptor, const std::string& name);

}  // namespace stagr
