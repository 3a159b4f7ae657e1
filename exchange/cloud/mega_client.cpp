/*
 * Talks to MEGA by posting JSON command lists and does the encryption on the device. megaLogin()
 * turns the password into keys and stores a session; upload, listing and download then start with
 * megaSessionKeys(), which reads that session back and fails when there is none. The master key
 * unwraps the key of a node, and that key opens the node's attributes and content. Commands share
 * one rising sequence number and one lazily made HTTP client, while file content travels to and
 * from addresses that MEGA hands out in its replies.
 */
#include "exchange/cloud/mega_client.h"

#include "exchange/cloud/mega_crypto.h"

#include "platform/app_error.h"
#include "platform/crypto/secure_random.h"
#include "platform/json_reader.h"
#include "platform/secure_bytes.h"
#include "platform/worker_job.h"

#include <QRandomGenerator>

namespace kelvory {

namespace {

// Carries the same error code as replyInvalid(), so both kinds of check report a bad reply alike.
constexpr JsonReader kMegaReply("mega_reply_invalid");

[[noreturn]] void replyInvalid(const char* what) {
    throw AppError(QStringLiteral("mega_reply_invalid"), QString::fromLatin1(what));
}

// The first element of a reply, which must be an object.
const nlohmann::json& firstObject(const nlohmann::json& reply) {
    // The emptiness test must precede front(), which is undefined on an empty array. A bare error
    // number, either alone or as in [-9], fails here too, so outside megaLogin() it surfaces as
    // "mega_reply_invalid". The result refers into the reply, which the caller has to keep alive
    // while using it.
    if (!reply.is_array() || reply.empty() || !reply.front().is_object()) {
        replyInvalid("the reply is not a list that starts with an object");
    }
    return reply.front();
}

// The "h" of the first node under "f" of the reply's first object.
QString firstNodeHandle(const nlohmann::json& reply) {
    const nlohmann::json* list = kMegaReply.optArray(JsonReader::member(firstObject(reply), "f"), "f");
    if (!list || list->empty()) {
        replyInvalid("the reply names no new node");
    }
    return kMegaReply.text(kMegaReply.object(list->front(), "f"), "h");
}

// The encrypted key after the last ":" of a node's "k".
QByteArray nodeKeyBytes(const QString& k) {
    // "abc:XYZ" gives the bytes of "XYZ", and so does "XYZ" alone, because a key without a colon
    // is taken whole.
    const qsizetype colon = k.lastIndexOf(QLatin1Char(':'));
    return mega::base64UrlDecodeLenient(colon < 0 ? k : k.mid(colon + 1));
}

// A node's "t"; -1 for anything but an integer.
int nodeType(const nlohmann::json& node) {
    // The callers compare with 0 for a file, 1 for a folder and 2 for the root, so -1 matches none
    // of them and the node is passed over.
    const auto it = node.find("t");
    return it != node.end() && it->is_number_integer() ? it->get<int>() : -1;
}

// A command list of one command (built outside the coroutines: g++ 12 cannot keep an
// initializer list across a suspension).
nlohmann::ordered_json one(const nlohmann::ordered_json& command) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    list.push_back(command);
    return list;
}

QByteArray randomBytes(int count) {
    return crypto::secureRandomBytes(static_cast<std::size_t>(count));
}

} // namespace

MegaClient::SessionKeys::~SessionKeys() {
    // SessionKeys can be moved but not copied. A move hands the buffer on and leaves the source
    // empty, so the wipe falls to the last holder.
    wipe(masterKey);
}

qint64 drawMegaSequenceStart() {
    // bounded() excludes its argument, so the highest start is 2147483645. The counter has 64 bits
    // and can run on past the 32-bit range without wrapping.
    return static_cast<qint64>(QRandomGenerator::global()->bounded(quint32{0x7FFFFFFE}));
}

MegaClient::MegaClient(std::shared_ptr<CloudTokenStore> tokens, std::shared_ptr<Clock> clock,
                       std::shared_ptr<const CloudServiceSettings> settings, qint64 firstSequenceNumber)
    : m_tokens(std::move(tokens)), m_clock(std::move(clock)), m_settings(std::move(settings)),
      m_sequence(firstSequenceNumber) {}

HttpClient& MegaClient::http() {
    // The client is made on first use and then kept for later commands and uploads. It gets no
    // base address, so callers put the full address into the request's path.
    if (!m_http) {
        HttpClientOptions options;
        options.connectTimeoutMs = m_settings->connectTimeoutMs;
        options.receiveTimeoutMs = m_settings->receiveTimeoutMs;
        m_http = std::make_unique<HttpClient>(std::move(options));
    }
    return *m_http;
}

QCoro::Task<> MegaClient::connect() {
    // The screen opens the sign-in dialog instead; a bare connect has no credentials to use.
    throw AppError(QStringLiteral("mega_login_required"),
                   QStringLiteral("MEGA connects through its sign-in"));
    // Not reached, but it makes this function a coroutine: the error then arrives where the task
    // is awaited instead of escaping from the call itself.
    co_return;
}

QCoro::Task<> MegaClient::disconnect() {
    // Removes the stored session and sends no command to MEGA. isConnected() likewise looks just
    // at the store, so a session that MEGA has ended still counts as connected until a command
    // fails.
    co_await m_tokens->deleteCloudToken(CloudProviderType::mega);
}

QCoro::Task<bool> MegaClient::isConnected() {
    co_return (co_await m_tokens->readMegaSession()).has_value();
}

QCoro::Task<nlohmann::json> MegaClient::megaCommand(nlohmann::ordered_json commands,
                                                    std::optional<QString> sid) {
    // The number is taken before the first suspension, so commands that overlap get different ids,
    // and a failed command uses up its number as well.
    const qint64 id = m_sequence++;
    HttpRequest request;
    request.method = QStringLiteral("POST");
    request.path = m_settings->megaApiHost + QStringLiteral("/cs");
    request.query = {{QStringLiteral("id"), QString::number(id)}};
    if (sid) {
        request.query.emplace_back(QStringLiteral("sid"), *sid);
    }
    request.body = RawBody{QByteArray::fromStdString(commands.dump()), QStringLiteral("application/json")};
    request.followRedirects = false; // the session id travels in the address
    const HttpResponse response = co_await http().send(std::move(request));
    // Sending stays outside this block, so network and HTTP errors keep their own type. Just a
    // body that cannot be decoded becomes "mega_reply_invalid".
    try {
        co_return co_await decodeJsonBody(response.body);
    } catch (const AppError& e) {
        throw AppError(QStringLiteral("mega_reply_invalid"), e.message());
    }
}

QCoro::Task<> MegaClient::megaLogin(QString email, QString password) {
    const QString trimmed = email.trimmed();
    const QString lower = trimmed.toLower();
    auto prepare = [password] { return mega::megaPrepareKey(password); };
    // Both derivations run on a worker so that they do not hold up the calling thread. The second
    // needs the result of the first, hence the two separate waits.
    QByteArray passwordKey = co_await runOnWorker(std::move(prepare));
    auto hash = [lower, passwordKey] { return mega::megaUserHash(lower, passwordKey); };
    const QString userHash = co_await runOnWorker(std::move(hash));
    nlohmann::ordered_json command;
    command["a"] = "us";
    command["user"] = trimmed.toStdString();
    command["uh"] = userHash.toStdString();
    // Holds an error until the password key has been wiped, so success and failure both pass
    // through that wipe before the function ends.
    std::exception_ptr failure;
    try {
        const nlohmann::json reply = co_await megaCommand(one(command), std::nullopt);
        // MEGA answers a refused sign-in with a bare error number, alone or in place of the object.
        const nlohmann::json* number =
            reply.is_number_integer()                                                 ? &reply
            : reply.is_array() && !reply.empty() && reply.front().is_number_integer() ? &reply.front()
                                                                                      : nullptr;
        if (number) {
            throw AppError(QStringLiteral("mega_login_failed"), QString::fromStdString(number->dump()));
        }
        const nlohmann::json& first = firstObject(reply);
        const auto error = first.find("e");
        if (error != first.end() && !error->is_null()) {
            throw AppError(QStringLiteral("mega_login_failed"), QString::fromStdString(error->dump()));
        }
        // The keys open in a chain: the password key decrypts the master key, the master key
        // decrypts the private key, and the private key turns "csid" into the session id. The
        // order cannot be changed.
        QByteArray masterKey = mega::megaDecryptKeyText(kMegaReply.text(first, "k"), passwordKey);
        QByteArray privateKey = mega::megaDecryptKeyText(kMegaReply.text(first, "privk"), masterKey);
        const QString csid = kMegaReply.text(first, "csid");
        QString sid;
        // Both keys are in plain form here, so a failure wipes them before it travels on to the
        // outer handler.
        try {
            sid = mega::megaSessionId(csid, privateKey);
        } catch (...) {
            wipe(privateKey);
            wipe(masterKey);
            throw;
        }
        wipe(privateKey);
        // The session store takes text, so the master key is saved as unpadded base64url;
        // megaSessionKeys() decodes it again.
        const QString masterText = mega::base64UrlNoPad(masterKey);
        wipe(masterKey);
        MegaSession session{trimmed, sid, masterText};
        co_await m_tokens->saveMegaSession(std::move(session));
    } catch (...) {
        failure = std::current_exception();
    }
    wipe(passwordKey);
    if (failure) {
        std::rethrow_exception(failure);
    }
}

QCoro::Task<MegaClient::SessionKeys> MegaClient::megaSessionKeys() {
    const std::optional<MegaSession> session = co_await m_tokens->readMegaSession();
    if (!session) {
        throwNotAuthenticated(CloudProviderType::mega);
    }
    SessionKeys keys;
    keys.masterKey = mega::base64UrlDecodeLenient(session->masterKey);
    // AES-128 needs 16 bytes. A stored key that decodes to fewer is treated like a missing
    // session, so the user is asked to sign in instead of getting a decryption error.
    if (keys.masterKey.size() < 16) {
        throwNotAuthenticated(CloudProviderType::mega);
    }
    keys.sid = session->sessionId;
    co_return keys;
}

// Fetches the node list of the account, not of one folder; callers filter by parent and type. The
// sid is a reference held across a suspension, so the caller must keep it alive until the task
// ends, as the callers do with the keys in their own frames.
QCoro::Task<nlohmann::json> MegaClient::nodes(const QString& sid) {
    nlohmann::ordered_json command;
    command["a"] = "f";
    command["c"] = 1;
    nlohmann::json reply = co_await megaCommand(one(command), sid);
    const nlohmann::json* list = kMegaReply.optArray(JsonReader::member(firstObject(reply), "f"), "f");
    if (!list) {
        replyInvalid("the node listing has no \"f\"");
    }
    co_return *list;
}

QCoro::Task<QString> MegaClient::megaBackupFolder() {
    const SessionKeys keys = co_await megaSessionKeys();
    co_return co_await backupFolder(keys);
}

// Finds the root first, because the listing need not place it before its children, then looks for
// the folder directly below it, and creates the folder if no match turns up. The keys are taken by
// reference and must outlive the task.
QCoro::Task<QString> MegaClient::backupFolder(const SessionKeys& keys) {
    const nlohmann::json all = co_await nodes(keys.sid);
    std::optional<QString> root;
    for (const nlohmann::json& node : all) {
        if (node.is_object() && nodeType(node) == 2 && node.contains("h") && node["h"].is_string()) {
            root = QString::fromStdString(node["h"].get<std::string>());
            break;
        }
    }
    if (!root) {
        throw AppError(QStringLiteral("mega_root_not_found"), QStringLiteral("MEGA root folder not found"));
    }
    for (const nlohmann::json& node : all) {
        try {
            // A node without "p" compares unequal to the root and is skipped. The folder counts
            // just at the top level, so one of the same name deeper in the drive is not used.
            if (!node.is_object() || nodeType(node) != 1 || kMegaReply.optText(node, "p") != *root) {
                continue;
            }
            // Names are encrypted, so the folder cannot be recognised before its own key is
            // unwrapped with the master key and its attributes are opened with the result. If two
            // folders bear the name, the first in the listing wins.
            QByteArray folderKey =
                mega::aesEcbDecrypt(keys.masterKey, nodeKeyBytes(kMegaReply.text(node, "k")).left(16));
            const nlohmann::json attributes = mega::megaDecryptAttributes(
                mega::base64UrlDecodeLenient(kMegaReply.text(node, "a")), folderKey);
            wipe(folderKey);
            const auto name = attributes.find("n");
            if (name != attributes.end() && name->is_string() &&
                QString::fromStdString(name->get<std::string>()) == kMegaBackupFolder) {
                co_return kMegaReply.text(node, "h");
            }
        } catch (const std::exception&) {
            // A node that does not decrypt is someone else's business: passed over.
        }
    }
    // A new folder gets a random key of its own. The attributes are encrypted with that key and
    // the key with the master key, which is the reverse of the lookup above.
    QByteArray folderKey = randomBytes(16);
    nlohmann::ordered_json attributes;
    attributes["n"] = kMegaBackupFolder.toStdString();
    nlohmann::ordered_json node;
    node["t"] = 1;
    node["a"] = mega::base64UrlNoPad(mega::megaEncryptAttributes(attributes, folderKey)).toStdString();
    node["k"] = mega::base64UrlNoPad(mega::aesEcbEncrypt(keys.masterKey, folderKey)).toStdString();
    wipe(folderKey);
    nlohmann::ordered_json command;
    // "p" creates nodes under the parent handle in "t". upload() uses the same command to file its
    // content.
    command["a"] = "p";
    command["t"] = root->toStdString();
    command["n"] = one(node);
    const nlohmann::json reply = co_await megaCommand(one(command), keys.sid);
    co_return firstNodeHandle(reply);
}

// Runs in three steps that depend on each other: ask for an upload address, post the ciphertext
// there, then create the node that links the returned token to a name and a key. Until the last
// step succeeds there is no node for listBackups() to find.
QCoro::Task<QString> MegaClient::upload(QByteArray content) {
    const SessionKeys keys = co_await megaSessionKeys();
    const QString folder = co_await backupFolder(keys);
    QByteArray fileKey = randomBytes(16);
    const QByteArray nonce = randomBytes(8);
    // The closure owns its data because it runs on another thread; the content is moved in to
    // spare a copy of the whole backup.
    auto encrypt = [fileKey, nonce, content = std::move(content)] {
        return mega::megaCtrCrypt(fileKey, nonce, content);
    };
    const QByteArray cipherText = co_await runOnWorker(std::move(encrypt));

    nlohmann::ordered_json ask;
    ask["a"] = "u";
    // The size announced is that of the ciphertext, and the same bytes are posted below, so the
    // two must not drift apart.
    ask["s"] = cipherText.size();
    const nlohmann::json uploadReply = co_await megaCommand(one(ask), keys.sid);
    const QString uploadUrl = kMegaReply.text(firstObject(uploadReply), "p");
    HttpRequest post;
    post.method = QStringLiteral("POST");
    post.path = uploadUrl;
    post.body = RawBody{cipherText, QStringLiteral("application/octet-stream")};
    const HttpResponse posted = co_await http().send(std::move(post));
    // This reply is plain text, not JSON: the token that becomes the "h" of the new node.
    const QString uploadToken = QString::fromUtf8(posted.body).trimmed();

    // 16 key bytes, 8 nonce bytes and 8 zero bytes make 32, two whole AES blocks as ECB requires.
    // download() relies on this layout: the key in the first block, the nonce at the start of the
    // second.
    QByteArray nodeKey = fileKey + nonce + QByteArray(8, '\0');
    nlohmann::ordered_json attributes;
    attributes["n"] = cloudBackupFileName(m_clock->now()).toStdString();
    nlohmann::ordered_json node;
    node["h"] = uploadToken.toStdString();
    node["t"] = 0;
    node["a"] = mega::base64UrlNoPad(mega::megaEncryptAttributes(attributes, fileKey)).toStdString();
    node["k"] = mega::base64UrlNoPad(mega::aesEcbEncrypt(keys.masterKey, nodeKey)).toStdString();
    wipe(nodeKey);
    wipe(fileKey);
    nlohmann::ordered_json put;
    put["a"] = "p";
    put["t"] = folder.toStdString();
    put["n"] = one(node);
    const nlohmann::json reply = co_await megaCommand(one(put), keys.sid);
    co_return firstNodeHandle(reply);
}

QCoro::Task<std::vector<CloudBackupEntry>> MegaClient::listBackups() {
    const SessionKeys keys = co_await megaSessionKeys();
    const QString folder = co_await backupFolder(keys);
    // The node list is fetched again here, since backupFolder() returns just the handle and keeps
    // its own list to itself.
    const nlohmann::json all = co_await nodes(keys.sid);
    std::vector<CloudBackupEntry> out;
    for (const nlohmann::json& node : all) {
        try {
            if (!node.is_object() || nodeType(node) != 0 || kMegaReply.optText(node, "p") != folder) {
                continue;
            }
            kMegaReply.optInt64(node, "s");
            // ECB blocks decrypt independently, so the first 16 bytes yield the file key without
            // the nonce block, which the attributes do not need.
            QByteArray fileKey =
                mega::aesEcbDecrypt(keys.masterKey, nodeKeyBytes(kMegaReply.text(node, "k")).left(16));
            const nlohmann::json attributes = mega::megaDecryptAttributes(
                mega::base64UrlDecodeLenient(kMegaReply.text(node, "a")), fileKey);
            wipe(fileKey);
            const auto n = attributes.find("n");
            const QString name = n != attributes.end() && n->is_string()
                                     ? QString::fromStdString(n->get<std::string>())
                                     : QString();
            // An empty or missing name ends up here as well, and so do other files that were put
            // into the folder by hand.
            if (!name.startsWith(kCloudBackupPrefix)) {
                continue;
            }
            const std::int64_t seconds = kMegaReply.optInt64(node, "ts").value_or(0);
            // The bound is tested before the multiplication: 8,000,000,000,000 seconds become
            // 8,000,000,000,000,000 milliseconds, which still fits 64 bits, whereas an unchecked
            // value could overflow. A node without "ts" counts as 0, the start of 1970, and so
            // sorts behind present-day backups.
            if (seconds < -8'000'000'000'000LL || seconds > 8'000'000'000'000LL) {
                continue;
            }
            out.push_back({kMegaReply.text(node, "h"), name,
                           DateTime::fromMillisSinceEpoch(seconds * 1000, true).toLocal()});
        } catch (const std::exception&) {
            // Undecryptable or malformed nodes are not listed.
        }
    }
    sortNewestFirst(out);
    co_return out;
}

QCoro::Task<QByteArray> MegaClient::download(QString id) {
    const SessionKeys keys = co_await megaSessionKeys();
    nlohmann::ordered_json command;
    command["a"] = "g";
    command["g"] = 1;
    command["n"] = id.toStdString();
    const nlohmann::json reply = co_await megaCommand(one(command), keys.sid);
    const nlohmann::json& first = firstObject(reply);
    const QString url = kMegaReply.text(first, "g");
    const QByteArray keyBytes = nodeKeyBytes(kMegaReply.text(first, "k"));
    // Checked before unwrapping because the file key fills one whole AES block.
    if (keyBytes.size() < 16) {
        throw AppError(QStringLiteral("mega_key_invalid"),
                       QStringLiteral("a node key shorter than 16 bytes"));
    }
    QByteArray fileKey = mega::aesEcbDecrypt(keys.masterKey, keyBytes.left(16));
    // Of a 32-byte key, bytes 16 to 31 are decrypted and the first 8 of the result are the nonce.
    // A key of 16 to 31 bytes has no complete second block, and the nonce is then eight zero
    // bytes.
    const QByteArray nonce = keyBytes.size() >= 32
                                 ? mega::aesEcbDecrypt(keys.masterKey, keyBytes.mid(16, 16)).left(8)
                                 : QByteArray(8, '\0');
    // The stored file is exactly its announced size (the encryption is a stream cipher).
    const std::optional<qint64> size = kMegaReply.optInt64(first, "s");
    HttpClient fresh;
    HttpRequest get;
    get.path = url;
    // The announced size sets both the reply limit and the deadline. When MEGA gives none, both
    // are worked out from the empty value and the length check below is skipped.
    get.maxResponseBytes = downloadReplyLimit(size);
    get.deadlineMs = downloadDeadlineMs(size);
    std::exception_ptr failure;
    QByteArray plain;
    try {
        // The request is passed without a move because the length error below still needs it.
        const HttpResponse fetched = co_await fresh.send(get);
        // Shorter than MEGA keeps it, the file was cut on the way (by a server that framed
        // the cut answer as whole): a network failure, which another try may mend.
        if (size && fetched.body.size() != *size) {
            throw HttpError(HttpErrorKind::unknown, get, std::nullopt,
                            QStringLiteral("the download ended after %1 of %2 bytes")
                                .arg(fetched.body.size())
                                .arg(*size));
        }
        auto decrypt = [fileKey, nonce, body = fetched.body] {
            return mega::megaCtrCrypt(fileKey, nonce, body);
        };
        plain = co_await runOnWorker(std::move(decrypt));
    } catch (...) {
        failure = std::current_exception();
    }
    // Reached on success and failure alike, because the handler above stores the error instead of
    // letting it escape; it is rethrown once the key is wiped.
    wipe(fileKey);
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return plain;
}

} // namespace kelvory
