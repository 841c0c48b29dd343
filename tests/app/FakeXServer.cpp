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
    QByteArray bytes(reinterpret_cast<const char *>(&setup), sizeof setup);
    bytes += vendor;
    bytes.append(reinterpret_cast<const char *>(&format), sizeof format);
    bytes.append(reinterpret_cast<const char *>(&screen), sizeof screen);
    return bytes;
}

// "Failed" with an empty reason: xcb then prints nothing of its own.
QByteArray refusal()
{
    const char bytes[8] = {0, 0, 11, 0, 0, 0, 0, 0};
    return QByteArray(bytes, sizeof bytes);
}

} // namespace

FakeXServer::FakeXServer(Manner manner)
    : m_manner(manner)
{
    const QString folder = QStringLiteral("/tmp/.X11-unix");
    QDir().mkpath(folder);
    // Far above the suite's Xvfb servers, and free.
    for (int number = 4000; number < 4090 && m_listener < 0; ++number) {
        const QString path = folder + QStringLiteral("/X") + QString::number(number);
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
    m_error.clear();
    m_thread = std::thread([this] { serve(); });
}

FakeXServer::~FakeXServer()
{
    m_stopping = true;
    if (m_thread.joinable())
        m_thread.join();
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
    if (::read(client, buffer, sizeof buffer) <= 0)
        return;
    const QByteArray reply = m_manner == Manner::Refuses ? refusal() : greeting();
    // A local socket takes a few hundred bytes whole.
    [[maybe_unused]] const ssize_t written = ::write(client, reply.constData(), size_t(reply.size()));
    if (m_manner == Manner::GreetsThenHangsUp)
        ::shutdown(client, SHUT_RDWR);
}
