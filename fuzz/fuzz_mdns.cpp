// What mDNS browsing takes from the network: a TXT record in its wire form, read as the
// browser reads a resolved record, and the announced host and port, turned into the server
// the discovery list shows and the URL the server setup takes. The URL keeps the scheme the
// "https" flag asks for and ends in the announced port.
#include "fuzz/support/fuzz_support.h"
#include "platform/mdns_browser.h"
#include "session/lan/discovered_server.h"

#include <fuzzer/FuzzedDataProvider.h>

using namespace kelvory;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::setUp();
    FuzzedDataProvider input(data, size);
    MdnsService service;
    service.name = QString::fromStdString(input.ConsumeRandomLengthString(64));
    const std::string host = input.ConsumeRandomLengthString(64);
    (input.ConsumeBool() ? service.hostName : service.address) = QString::fromUtf8(host.data(), host.size());
    service.port = input.ConsumeIntegralInRange(0, 65535);
    const auto txt = parseMdnsTxtRecord(QByteArray::fromStdString(input.ConsumeRemainingBytesAsString()));
    if (txt) {
        service.txt = *txt;
    }

    const auto server = toDiscoveredServer(service);
    fuzz::check(server.has_value() == !service.host().isEmpty(), "a service with a host gave no server",
                service.host());
    if (!server) {
        return 0;
    }
    const QString url = discoveredServerUrl(*server);
    const QString scheme = server->https ? QStringLiteral("https://") : QStringLiteral("http://");
    fuzz::check(url.startsWith(scheme), "the URL does not begin with the announced scheme", url);
    fuzz::check(url.endsWith(QLatin1Char(':') + QString::number(service.port)),
                "the URL does not end in the announced port", url);
    fuzz::check(server->key() == server->host + QLatin1Char(':') + QString::number(service.port),
                "the server's key is not its host and port", server->key());
    return 0;
}
