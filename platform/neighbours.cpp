// Stand-in for the neighbour probe until its own implementation is merged: it answers every probe
// with Unknown, so that a set goes on as if nothing could be known about the address.
#include "platform/neighbours.h"

#include <QPointer>
#include <QTimer>

namespace morv {

struct NeighbourProbe::State {
    std::function<void(const NeighbourAnswer&)> onAnswer;
    quint64 generation = 0;
};

NeighbourProbe::NeighbourProbe(QObject* parent) : QObject(parent), state_(std::make_unique<State>()) {}

NeighbourProbe::~NeighbourProbe() = default;

void NeighbourProbe::Start(const QHostAddress&, int, int, std::function<void(const NeighbourAnswer&)> onAnswer)
{
    state_->onAnswer = std::move(onAnswer);
    const quint64 generation = ++state_->generation;
    QTimer::singleShot(0, this, [this, generation] {
        if (generation != state_->generation || !state_->onAnswer)
            return;
        NeighbourAnswer answer;
        answer.reason = "the neighbour probe is not available";
        const auto onAnswer = std::move(state_->onAnswer);
        state_->onAnswer = nullptr;
        onAnswer(answer);
    });
}

void NeighbourProbe::Cancel()
{
    ++state_->generation;
    state_->onAnswer = nullptr;
}

} // namespace morv
