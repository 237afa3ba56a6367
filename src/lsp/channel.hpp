#pragma once
// A closable queue between threads: any number of senders, one receiver.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace yolt::lsp {

template <class T>
class Channel {
public:
    // Queues `item`; false once the channel is closed.
    bool send(T item) {
        {
            std::lock_guard lock(m_mutex);
            if (m_closed) return false;
            m_items.push_back(std::move(item));
        }
        m_ready.notify_one();
        return true;
    }

    // The next item; nothing when the channel is closed and drained.
    std::optional<T> receive() {
        std::unique_lock lock(m_mutex);
        m_ready.wait(lock, [this] { return m_closed || !m_items.empty(); });
        return take_locked();
    }

    enum class Wait { Item, Closed, TimedOut };
    // The next item within `timeout`; `item` is set only for `Wait::Item`.
    Wait receive_for(std::chrono::milliseconds timeout, std::optional<T>& item) {
        std::unique_lock lock(m_mutex);
        if (!m_ready.wait_for(lock, timeout, [this] { return m_closed || !m_items.empty(); })) return Wait::TimedOut;
        item = take_locked();
        return item ? Wait::Item : Wait::Closed;
    }

    // Whether an item waiting to be received satisfies `match`.
    template <class Match>
    bool any_queued(Match&& match) const {
        std::lock_guard lock(m_mutex);
        for (const T& item : m_items) {
            if (match(item)) return true;
        }
        return false;
    }

    // Refuses further items; queued ones can still be received.
    void close() {
        {
            std::lock_guard lock(m_mutex);
            m_closed = true;
        }
        m_ready.notify_all();
    }

    bool closed() const {
        std::lock_guard lock(m_mutex);
        return m_closed;
    }

private:
    std::optional<T> take_locked() {
        if (m_items.empty()) return std::nullopt;
        T item = std::move(m_items.front());
        m_items.pop_front();
        return item;
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<T> m_items;
    bool m_closed = false;
};

}  // namespace yolt::lsp
