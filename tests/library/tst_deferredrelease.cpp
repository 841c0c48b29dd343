#include "library/DeferredRelease.h"

#include <QTest>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Notes, when destroyed, its name and the thread it was destroyed on.
struct Destructions
{
    std::mutex mutex;
    std::vector<int> order;
    std::vector<std::thread::id> threads;

    size_t count()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return order.size();
    }
};

class Probe
{
public:
    Probe(int name, std::shared_ptr<Destructions> log)
        : m_name(name)
        , m_log(std::move(log))
    {
    }
    Probe(Probe &&other) noexcept
        : m_name(other.m_name)
        , m_log(std::move(other.m_log))
    {
    }
    Probe(const Probe &) = delete;
    Probe &operator=(const Probe &) = delete;
    ~Probe()
    {
        if (!m_log)
            return; // moved from
        const std::lock_guard<std::mutex> lock(m_log->mutex);
        m_log->order.push_back(m_name);
        m_log->threads.push_back(std::this_thread::get_id());
    }

private:
    int m_name;
    std::shared_ptr<Destructions> m_log;
};

} // namespace

// A scan's working data freed aside: nothing given is destroyed before the
// release ends, then everything is, in the order given, on a thread other
// than the caller's.
class TestDeferredRelease : public QObject
{
    Q_OBJECT

private slots:
    void destroysInOrderOnAnotherThread()
    {
        const auto log = std::make_shared<Destructions>();
        {
            DeferredRelease release;
            for (int name = 1; name <= 4; ++name)
                release.add(Probe(name, log));
            QCOMPARE(log->count(), size_t(0));
        }
        QTRY_COMPARE(log->count(), size_t(4));
        const std::lock_guard<std::mutex> lock(log->mutex);
        QCOMPARE(log->order, (std::vector<int>{1, 2, 3, 4}));
        for (const std::thread::id &thread : log->threads)
            QVERIFY(thread != std::this_thread::get_id());
    }

    // A release started while another runs waits for it: every value of the
    // first is gone once the second has been handed over.
    void oneReleaseAtATime()
    {
        const auto first = std::make_shared<Destructions>();
        const auto second = std::make_shared<Destructions>();
        {
            DeferredRelease release;
            for (int name = 0; name < 1000; ++name)
                release.add(Probe(name, first));
        }
        {
            DeferredRelease release;
            release.add(Probe(0, second));
        }
        QCOMPARE(first->count(), size_t(1000));
        QTRY_COMPARE(second->count(), size_t(1));
    }
};

QTEST_GUILESS_MAIN(TestDeferredRelease)
#include "tst_deferredrelease.moc"
