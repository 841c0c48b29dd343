/*
 * Listens on an X display socket and answers each client with a canned reply, or passes it to a
 * real server. The constructor claims a display number and then starts one thread, which accepts
 * clients and deals with their first bytes one at a time. Relayed clients get a thread each, so a
 * long session doesn't hold up the accept loop. Client sockets stay open until the destructor,
 * which stops and joins the threads before it closes them; the counters and the stop flag are
 * atomic because several threads use them.
 */
#include "FakeXServer.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <xcb/xcb.h>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The server's whole greeting in the client's (this machine's) byte order:
// one screen of 1280x800 at depth 24, as xcb_connect checks the screen it
// was asked for against the screens the server names.
QByteArray greeting()
{
    // Four bytes long on purpose: the protocol pads the vendor name to a multiple of four, so this
    // one needs no padding.
    const QByteArray vendor("Fake");
    xcb_setup_t setup{};
    setup.status = 1;
    setup.protocol_major_version = 11;
    setup.protocol_minor_version = 0;
    setup.release_number = 1;
    setup.resource_id_base = 0x00200000;
    setup.resource_id_mask = 0x001fffff;
    setup.vendor_len = uint16_t(vendor.size());
    setup.maximum_request_length = 0xffff;
    setup.roots_len = 1;
    setup.pixmap_formats_len = 1;
    setup.bitmap_format_scanline_unit = 32;
    setup.bitmap_format_scanline_pad = 32;
    setup.min_keycode = 8;
    setup.max_keycode = 255;
    xcb_format_t format{};
    format.depth = 24;
    format.bits_per_pixel = 32;
    format.scanline_pad = 32;
    // The zeroed count of allowed depths means that no depth or visual records follow the screen.
    xcb_screen_t screen{};
    screen.root = 0x100;
    screen.default_colormap = 0x20;
    screen.white_pixel = 0xffffff;
    screen.width_in_pixels = 1280;
    screen.height_in_pixels = 800;
    screen.width_in_millimeters = 338;
    screen.height_in_millimeters = 211;
    screen.min_installed_maps = 1;
    screen.max_installed_maps = 1;
    screen.root_visual = 0x21;
    screen.root_depth = 24;
    // The length counts the 4-byte units after the first 8 bytes.
    setup.length = uint16_t((sizeof setup - 8 + vendor.size() + sizeof format + sizeof screen) / 4);
    // The order is fixed by the protocol: setup, vendor, pixmap formats, screens. With 40, 4, 8
    // and 40 bytes the length above is (40 - 8 + 4 + 8 + 40) / 4 = 21.
    QByteArray bytes(reinterpret_cast<const char *>(&setup), sizeof setup);
    bytes += vendor;
    bytes.append(reinterpret_cast<const char *>(&format), sizeof format);
    bytes.append(reinterpret_cast<const char *>(&screen), sizeof screen);
    return bytes;
}

// "Failed" with an empty reason: xcb then prints nothing of its own.
QByteArray refusal()
{
    // Status 0 with a reason length of 0, then major version 11 with its low byte first, and no
    // further data to read.
    const char bytes[8] = {0, 0, 11, 0, 0, 0, 0, 0};
    return QByteArray(bytes, sizeof bytes);
}

} // namespace

FakeXServer::FakeXServer(Manner manner, const QString &relayTo)
    : m_manner(manner), m_relayTo(relayTo)
{
    const QString folder = QStringLiteral("/tmp/.X11-unix");
    QDir().mkpath(folder);
    // Far above the suite's Xvfb servers, and free.
    for (int number = 4000; number < 4090 && m_listener < 0; ++number) {
        const QString path = folder + QStringLiteral("/X") + QString::number(number);
        // A leftover socket file also counts as taken, so another server's path is never reused.
        if (QFileInfo::exists(path))
            continue;
        const QByteArray encoded = QFile::encodeName(path);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            break;
        if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
            || ::listen(fd, 16) != 0) {
            // Read before the close, which may change errno.
            m_error = QString::fromLocal8Bit(std::strerror(errno));
            ::close(fd);
            continue;
        }
        m_listener = fd;
        m_socketPath = path;
        m_display = QLatin1Char(':') + QString::number(number);
    }
    if (m_listener < 0) {
        if (m_error.isEmpty())
            m_error = QStringLiteral("no free display number");
        return;
    }
    // A number that failed before the successful one may have left its message here.
    m_error.clear();
    // Started last, since the thread reads the listener without a lock.
    m_thread = std::thread([this] { serve(); });
}

FakeXServer::~FakeXServer()
{
    // The serving thread is joined first because it alone adds to the relay and client lists;
    // after that both can be walked without a lock.
    m_stopping = true;
    if (m_thread.joinable())
        m_thread.join();
    for (std::thread &relay : m_relays)
        relay.join();
    for (const int client : m_clients)
        ::close(client);
    if (m_listener >= 0) {
        ::close(m_listener);
        QFile::remove(m_socketPath);
    }
}

void FakeXServer::serve()
{
    while (!m_stopping) {
        pollfd listening{m_listener, POLLIN, 0};
        // The short timeout lets the loop notice the stop flag within about 50 ms.
        if (::poll(&listening, 1, 50) <= 0)
            continue;
        const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        m_clients.push_back(client);
        ++m_taken;
        answer(client);
    }
}

void FakeXServer::answer(int client)
{
    if (m_manner == Manner::Silent)
        return;
    // The client speaks first: its byte order, version and credentials.
    pollfd request{client, POLLIN, 0};
    if (::poll(&request, 1, 1000) <= 0)
        return;
    char buffer[4096];
    const ssize_t spoken = ::read(client, buffer, sizeof buffer);
    if (spoken <= 0)
        return;
    // The count rises only once a client has spoken, so one that connects and leaves silently
    // doesn't use up the refusal.
    if (m_manner == Manner::RefusesOnce && m_refused.load() > 0) {
        relay(client, QByteArray(buffer, spoken));
        return;
    }
    if (m_manner == Manner::RefusesOnce || m_manner == Manner::Refuses)
        ++m_refused;
    const QByteArray reply = m_manner == Manner::Refuses || m_manner == Manner::RefusesOnce
                                 ? refusal()
                                 : greeting();
    // A local socket takes a few hundred bytes whole.
    [[maybe_unused]] const ssize_t written = ::write(client, reply.constData(), size_t(reply.size()));
    // Shut down but not closed: the descriptor is still in the client list, and the destructor
    // closes it.
    if (m_manner == Manner::GreetsThenHangsUp)
        ::shutdown(client, SHUT_RDWR);
}

void FakeXServer::relay(int client, const QByteArray &spoken)
{
    // Drops the colon, so ":7" leads to the socket X7.
    const QByteArray path = QFile::encodeName(QStringLiteral("/tmp/.X11-unix/X") + m_relayTo.mid(1));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (size_t(path.size()) >= sizeof address.sun_path)
        return;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (server < 0)
        return;
    // The client's opening bytes were already read, so they are replayed here; without them the
    // real server would wait for a greeting.
    if (::connect(server, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
        || ::write(server, spoken.constData(), size_t(spoken.size())) != spoken.size()) {
        ::close(server);
        return;
    }
    ++m_relayed;
    // Each way copied as it comes, until either side closes or the test ends;
    // the client's socket is closed with the others at the end.
    m_relays.emplace_back([this, client, server] {
        char buffer[65536];
        while (!m_stopping) {
            pollfd ends[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            if (::poll(ends, 2, 50) <= 0)
                continue;
            bool open = true;
            for (int side = 0; side < 2 && open; ++side) {
                // A hang-up also sets revents, and the read below then returns 0 and ends the
                // relay.
                if (ends[side].revents == 0)
                    continue;
                const ssize_t got = ::read(ends[side].fd, buffer, sizeof buffer);
                if (got <= 0) {
                    open = false;
                    break;
                }
                const int to = side == 0 ? server : client;
                // A write may take only part of the data, so the rest is sent from where it
                // stopped.
                for (ssize_t sent = 0; sent < got && open;) {
                    const ssize_t piece = ::write(to, buffer + sent, size_t(got - sent));
                    if (piece <= 0)
                        open = false;
                    else
                        sent += piece;
                }
            }
            if (!open)
                break;
        }
        ::shutdown(client, SHUT_RDWR);
        ::close(server);
    });
}
