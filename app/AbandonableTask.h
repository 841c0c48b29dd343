#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

// Work run on a thread of its own whose result the caller waits for only so
// long: past the wait the work is left to end alone and its result dropped.
// For reads of library files beside a library load: a folder on a share that
// stops answering holds the read's thread, never the load. The work must own
// everything it touches (it may outlive the caller).
template <typename Result>
class AbandonableTask
{
public:
    explicit AbandonableTask(std::function<Result()> work) : m_state(std::make_shared<State>())
    {
        const auto run = [state = m_state, work = std::move(work)] {
            Result result = work();
            const std::lock_guard lock(state->mutex);
            state->result = std::move(result);
            state->done = true;
            state->finished.notify_all();
        };
        try {
            std::thread(run).detach();
        } catch (const std::system_error &) {
            run(); // no thread to be had: the caller waits for it
        }
    }

    // The result when the work ends within `wait`; otherwise none.
    std::optional<Result> take(std::chrono::milliseconds wait)
    {
        std::unique_lock lock(m_state->mutex);
        if (!m_state->finished.wait_for(lock, wait, [this] { return m_state->done; }))
            return std::nullopt;
        return std::move(m_state->result);
    }

private:
    struct State
    {
        std::mutex mutex;
        std::condition_variable finished;
        bool done = false;
        Result result{};
    };
    std::shared_ptr<State> m_state;
};
