// The sync reply reader on replies built in the reply's own shape (see SyncSkeleton), which
// reaches every record and key spelling far sooner than raw text does. A reply the reader
// accepts reads the same after a trip through its text.
#include "fuzz/support/fuzz_support.h"
#include "fuzz/support/sync_skeleton.h"
#include "platform/app_error.h"
#include "session/sync/sync_response.h"

using namespace kelvory;

namespace {

// What the reader took from a reply, as one comparable text.
std::string summary(const SyncResponse& r) {
    OrderedJson out = OrderedJson::array();
    out.push_back(r.profile.key.value_or(QStringLiteral("-")).toStdString());
    out.push_back(r.profile.privateKey.value_or(QStringLiteral("-")).toStdString());
    for (const auto& o : r.profile.organizations) {
        out.push_back((o.id + QLatin1Char('/') + o.key.value_or(QStringLiteral("-"))).toStdString());
    }
    for (const auto& f : r.folders) {
        out.push_back((f.id + QLatin1Char('/') + f.name + QLatin1Char('/') + f.revisionDate).toStdString());
    }
    for (const auto& c : r.collections) {
        out.push_back((c.id + QLatin1Char('/') + c.name + QLatin1Char('/') + c.organizationId).toStdString());
    }
    for (const auto& c : r.ciphers) {
        out.push_back({c.id.toStdString(), c.type, c.name.toStdString(), c.reprompt, c.favorite,
                       c.attachments.size(), c.fields ? c.fields->size() : -1, c.login.has_value(),
                       c.card.has_value(), c.identity.has_value(), c.sshKey.has_value()});
    }
    return out.dump();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::setUp();
    FuzzedDataProvider input(data, size);
    fuzz::SyncSkeleton skeleton(
        input, [](FuzzedDataProvider& in, bool) { return in.ConsumeRandomLengthString(64); });
    const OrderedJson reply = skeleton.reply();
    std::string first;
    try {
        first = summary(parseSyncResponse(reply));
    } catch (const AppError& e) {
        fuzz::check(e.code() == QStringLiteral("sync_missing_profile") ||
                        e.code() == QStringLiteral("sync_type_error"),
                    "unexpected sync error code", e.code());
        return 0;
    }
    const std::string again = summary(parseSyncResponse(OrderedJson::parse(reply.dump())));
    fuzz::check(again == first, "a reply reads otherwise after a trip through its text",
                QString::fromStdString(reply.dump()));
    return 0;
}
