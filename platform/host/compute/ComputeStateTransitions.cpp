// The compute service's table of requests, the states that take them and where they lead.
#include "host/compute/ComputeStateTransitions.h"

#include <initializer_list>

namespace platform::host {

namespace {

using State = ComputeSystemState;

// A set of states.
constexpr unsigned Of(std::initializer_list<State> states) {
    unsigned set = 0;
    for (State state : states) set |= 1u << static_cast<unsigned>(state);
    return set;
}
constexpr bool In(unsigned set, State state) { return (set >> static_cast<unsigned>(state)) & 1u; }

constexpr unsigned Alive = Of({State::Created, State::Running, State::Paused, State::Saved});
constexpr unsigned Any = Alive | Of({State::Stopped});

struct Transition {
    ComputeRequest Request;
    unsigned From;
    std::optional<State> To;  // none: the machine stays in the state it is in
};

constexpr Transition Transitions[] = {
    {ComputeRequest::Start, Of({State::Created}), State::Running},
    {ComputeRequest::Pause, Of({State::Running}), State::Paused},
    {ComputeRequest::Resume, Of({State::Paused}), State::Running},
    // A save is made of a paused machine, so that its memory stands still while it is written.
    {ComputeRequest::Save, Of({State::Paused}), State::Saved},
    {ComputeRequest::Terminate, Alive, State::Stopped},
    {ComputeRequest::Modify, Of({State::Running, State::Paused}), std::nullopt},
    {ComputeRequest::Properties, Any, std::nullopt},
};

}  // namespace

std::optional<ComputeSystemState> StateAfterRequest(ComputeRequest request, ComputeSystemState from) {
    for (const auto& transition : Transitions)
        if (transition.Request == request) {
            if (!In(transition.From, from)) return std::nullopt;
            return transition.To.value_or(from);
        }
    return std::nullopt;
}

bool CanEndFrom(ComputeSystemState from) { return In(Alive, from); }

}  // namespace platform::host
