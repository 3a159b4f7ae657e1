#include "tests/support/fake_cloud_services.h"

#include <QCryptographicHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTimer>

namespace kelvory::test {

namespace {

QString bearerOf(const RecordedRequest& r) {
    const auto h = r.header("Authorization");
    return h && h->startsWith(QLatin1String("Bearer ")) ? h->mid(7) : QString();
}

FakeReply bytesReply(const QByteArray& bytes) {
    FakeReply r;
    r.status = 200;
    r.body = bytes;
    r.contentType = "application/octet-stream";
    return r;
}

FakeReply cloudUnauthorised() {
    return FakeReply::json(401, {{"error", "invalid_token"}});
}

QString challengeOf(const QString& verifier) {
    return QString::fromLatin1(QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256)
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// "kelvory_backup_x.db" → "kelvory_backup_x (1).db", as the services rename on a conflict.
QString renamed(const QString& name, int n, const QString& pattern) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return name.left(dot) + pattern.arg(n) + name.mid(dot);
}

} // namespace

QString queryValue(const RecordedRequest& request, const QString& key) {
    // Keys compare decoded: "%24filter" is "$filter" to a server.
    for (const auto& [k, v] : QUrlQuery(request.query).queryItems(QUrl::FullyDecoded)) {
        if (k == key) {
            return v;
        }
    }
    return QString();
}

std::map<QString, std::pair<QString, QByteArray>> multipartParts(const RecordedRequest& request) {
    std::map<QString, std::pair<QString, QByteArray>> out;
    const QString type = request.header("Content-Type").value_or(QString());
    const qsizetype at = type.indexOf(QLatin1String("boundary="));
    if (at < 0) {
        return out;
    }
    QByteArray boundary = "--" + type.mid(at + 9).toLatin1();
    if (boundary.startsWith("--\"")) {
        boundary = "--" + boundary.mid(3, boundary.size() - 4);
    }
    const QList<QByteArray> chunks = request.body.split('\n');
    Q_UNUSED(chunks);
    qsizetype pos = request.body.indexOf(boundary);
    while (pos >= 0) {
        const qsizetype start = pos + boundary.size();
        if (request.body.mid(start, 2) == "--") {
            break;
        }
        const qsizetype next = request.body.indexOf(boundary, start);
        if (next < 0) {
            break;
        }
        const QByteArray part = request.body.mid(start + 2, next - start - 4); // CRLF on both sides
        const qsizetype headEnd = part.indexOf("\r\n\r\n");
        const QByteArray head = part.left(headEnd);
        const QByteArray data = part.mid(headEnd + 4);
        QString name, contentType;
        for (const QByteArray& line : head.split('\n')) {
            const QString l = QString::fromUtf8(line).trimmed();
            if (l.startsWith(QLatin1String("content-disposition"), Qt::CaseInsensitive)) {
                const QRegularExpression re(QStringLiteral("name=\"([^\"]*)\""));
                name = re.match(l).captured(1);
                if (l.contains(QLatin1String("filename="))) {
                    name += QStringLiteral(" (with file name)");
                }
            } else if (l.startsWith(QLatin1String("content-type"), Qt::CaseInsensitive)) {
                contentType = l.mid(l.indexOf(QLatin1Char(':')) + 1).trimmed();
            }
        }
        out[name] = {contentType, data};
        pos = next;
    }
    return out;
}

bool FakeBrowser::openUrl(const QUrl& url) {
    opened.push_back(url);
    if (refuse) {
        return false;
    }
    if (ignore) {
        return true;
    }
    const std::optional<QString> tampered = tamperedState;
    QTimer::singleShot(0, [url, tampered] {
        auto* manager = new QNetworkAccessManager;
        QNetworkRequest first(url);
        first.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply* reply = manager->get(first);
        QObject::connect(reply, &QNetworkReply::finished, manager, [manager, reply, tampered] {
            QUrl location(QString::fromUtf8(reply->rawHeader("Location")));
            reply->deleteLater();
            if (!location.isValid() || location.isEmpty()) {
                manager->deleteLater();
                return;
            }
            if (tampered) {
                QUrlQuery q(location);
                q.removeAllQueryItems(QStringLiteral("state"));
                q.addQueryItem(QStringLiteral("state"), *tampered);
                location.setQuery(q);
            }
            QNetworkReply* back = manager->get(QNetworkRequest(location));
            QObject::connect(back, &QNetworkReply::finished, manager, [manager, back] {
                back->deleteLater();
                manager->deleteLater();
            });
        });
    });
    return true;
}

FakeOAuthProvider::FakeOAuthProvider(FakeVaultServer& server, QString authorizePath, QString tokenPath,
                                     QString clientId)
    : m_clientId(std::move(clientId)) {
    server.route(QStringLiteral("GET"), authorizePath,
                 [this](const RecordedRequest& r) { return authorize(r); });
    server.route(QStringLiteral("POST"), tokenPath, [this](const RecordedRequest& r) { return token(r); });
}

bool FakeOAuthProvider::authorised(const RecordedRequest& request) const {
    return validTokens.contains(bearerOf(request));
}

FakeReply FakeOAuthProvider::authorize(const RecordedRequest& request) {
    lastAuthorization = QUrlQuery(request.query);
    const auto q = [&](const char* key) {
        return lastAuthorization.queryItemValue(QString::fromLatin1(key), QUrl::FullyDecoded);
    };
    if (q("client_id") != m_clientId || q("response_type") != QLatin1String("code") ||
        q("code_challenge_method") != QLatin1String("S256") || q("code_challenge").isEmpty()) {
        return FakeReply::json(400, {{"error", "invalid_request"}});
    }
    m_redirect = q("redirect_uri");
    m_challenge = q("code_challenge");
    m_code = QStringLiteral("code-%1").arg(++m_issued);
    QUrl back(m_redirect);
    QUrlQuery answer;
    if (denyWith) {
        answer.addQueryItem(QStringLiteral("error"), *denyWith);
    } else {
        answer.addQueryItem(QStringLiteral("code"), m_code);
    }
    answer.addQueryItem(QStringLiteral("state"), q("state"));
    back.setQuery(answer);
    FakeReply r = FakeReply::empty(302);
    r.headers.emplace_back("Location", back.toString(QUrl::FullyEncoded).toUtf8());
    return r;
}

FakeReply FakeOAuthProvider::token(const RecordedRequest& request) {
    lastTokenRequest = request;
    const auto f = [&](const char* key) {
        return request.formValue(QString::fromLatin1(key)).value_or(QString());
    };
    nlohmann::json reply;
    if (f("grant_type") == QLatin1String("authorization_code")) {
        if (f("code") != m_code || m_code.isEmpty() || challengeOf(f("code_verifier")) != m_challenge ||
            f("redirect_uri") != m_redirect || f("client_id") != m_clientId) {
            return FakeReply::json(400, {{"error", "invalid_grant"}});
        }
        m_code.clear(); // a code is good once
        reply["access_token"] = accessToken.toStdString();
        if (!omitRefreshToken) {
            reply["refresh_token"] = refreshToken.toStdString();
        }
        reply["expires_in"] = expiresIn;
    } else if (f("grant_type") == QLatin1String("refresh_token")) {
        if (f("refresh_token") != refreshToken) {
            return FakeReply::json(400, {{"error", "invalid_grant"}});
        }
        ++refreshes;
        accessToken = QStringLiteral("access-refreshed-%1").arg(refreshes);
        reply["access_token"] = accessToken.toStdString();
        reply["refresh_token"] = "a-new-refresh-token-the-client-must-not-keep";
        if (!omitExpiresInOnRefresh) {
            reply["expires_in"] = expiresIn;
        }
    } else {
        return FakeReply::json(400, {{"error", "unsupported_grant_type"}});
    }
    reply["token_type"] = "bearer";
    validTokens << accessToken;
    return FakeReply::json(200, reply);
}

FakeDropbox::FakeDropbox(FakeVaultServer& server)
    : oauth(server, QStringLiteral("/oauth2/authorize"), QStringLiteral("/oauth2/token"),
            QStringLiteral("dropbox-app-key")),
      m_server(server) {
    const auto folderPath = QStringLiteral("/kelvory_backups");
    server.route(QStringLiteral("POST"), QStringLiteral("/2/files/create_folder_v2"),
                 [this, folderPath](const RecordedRequest& r) {
                     if (!oauth.authorised(r)) {
                         return cloudUnauthorised();
                     }
                     if (QString::fromStdString(r.json().value("path", "")) != folderPath) {
                         return FakeReply::json(400, {{"error_summary", "bad path"}});
                     }
                     if (folderExists) {
                         return FakeReply::json(409, {{"error_summary", "path/conflict/folder/.."}});
                     }
                     folderExists = true;
                     return FakeReply::json(
                         200,
                         {{"metadata", {{"name", "kelvory_backups"}, {"path_lower", "/kelvory_backups"}}}});
                 });
    server.route(
        QStringLiteral("POST"), QStringLiteral("/2/files/list_folder"),
        [this, folderPath](const RecordedRequest& r) {
            if (!oauth.authorised(r)) {
                return cloudUnauthorised();
            }
            if (!folderExists || QString::fromStdString(r.json().value("path", "")) != folderPath) {
                return FakeReply::json(409, {{"error_summary", "path/not_found/"}});
            }
            nlohmann::json entries = nlohmann::json::array();
            for (const auto& [path, file] : files) {
                nlohmann::json e{{".tag", "file"},
                                 {"name", file.name.toStdString()},
                                 {"path_lower", path.toStdString()},
                                 {"id", "id:" + path.toStdString()},
                                 {"size", file.bytes.size()}};
                if (file.clientModified) {
                    e["client_modified"] = file.clientModified->toStdString();
                }
                entries.push_back(e);
            }
            return FakeReply::json(200, {{"entries", entries}, {"cursor", "c"}, {"has_more", false}});
        });
    server.route(
        QStringLiteral("POST"), QStringLiteral("/2/files/upload"),
        [this, folderPath](const RecordedRequest& r) {
            if (!oauth.authorised(r)) {
                return cloudUnauthorised();
            }
            const nlohmann::json arg =
                nlohmann::json::parse(r.header("Dropbox-API-Arg").value_or("{}").toStdString());
            QString path = QString::fromStdString(arg.value("path", ""));
            if (!path.startsWith(folderPath + QLatin1Char('/')) || arg.value("mode", "") != "add") {
                return FakeReply::json(400, {{"error_summary", "bad arg"}});
            }
            QString name = path.mid(folderPath.size() + 1);
            const QString original = name;
            for (int n = 1; files.contains(path.toLower()); ++n) {
                if (!arg.value("autorename", false)) {
                    return FakeReply::json(409, {{"error_summary", "path/conflict/file/"}});
                }
                name = renamed(original, n, QStringLiteral(" (%1)"));
                path = folderPath + QLatin1Char('/') + name;
            }
            folderExists = true;
            files[path.toLower()] = {name, r.body, QStringLiteral("2025-03-05T09:0%1:00Z").arg(++m_ids % 10)};
            return FakeReply::json(200, {{"id", "id:" + std::to_string(m_ids)},
                                         {"name", name.toStdString()},
                                         {"path_lower", path.toLower().toStdString()}});
        });
    server.route(QStringLiteral("POST"), QStringLiteral("/2/files/download"),
                 [this](const RecordedRequest& r) {
                     if (!oauth.authorised(r)) {
                         return cloudUnauthorised();
                     }
                     if (beforeDownload) {
                         beforeDownload();
                     }
                     const nlohmann::json arg =
                         nlohmann::json::parse(r.header("Dropbox-API-Arg").value_or("{}").toStdString());
                     const auto it = files.find(QString::fromStdString(arg.value("path", "")));
                     if (it == files.end()) {
                         return FakeReply::json(409, {{"error_summary", "path/not_found/"}});
                     }
                     return bytesReply(it->second.bytes);
                 });
}

FakeGoogleDrive::FakeGoogleDrive(FakeVaultServer& server)
    : oauth(server, QStringLiteral("/o/oauth2/v2/auth"), QStringLiteral("/token"),
            QStringLiteral("google-client-id")) {
    server.route(QStringLiteral("GET"), QStringLiteral("/drive/v3/files"), [this](const RecordedRequest& r) {
        if (!oauth.authorised(r)) {
            return cloudUnauthorised();
        }
        const QString q = queryValue(r, QStringLiteral("q"));
        static const QRegularExpression byName(
            QStringLiteral("^name='([^']*)' and mimeType='([^']*)' and trashed=false$"));
        static const QRegularExpression inParent(
            QStringLiteral("^'([^']*)' in parents and name contains '([^']*)' and trashed=false$"));
        std::vector<File> found;
        if (const auto m = byName.match(q); m.hasMatch()) {
            for (const File& f : files) {
                if (f.name == m.captured(1) && f.mimeType == m.captured(2) && !f.trashed) {
                    found.push_back(f);
                }
            }
        } else if (const auto m2 = inParent.match(q); m2.hasMatch()) {
            for (const File& f : files) {
                if (f.parents.contains(m2.captured(1)) && f.name.contains(m2.captured(2)) && !f.trashed) {
                    found.push_back(f);
                }
            }
            if (queryValue(r, QStringLiteral("orderBy")) == QLatin1String("modifiedTime desc")) {
                std::stable_sort(found.begin(), found.end(), [](const File& a, const File& b) {
                    return a.modifiedTime > b.modifiedTime;
                });
            }
        } else {
            return FakeReply::json(400, {{"error", {{"message", "Invalid Value"}}}});
        }
        nlohmann::json list = nlohmann::json::array();
        for (const File& f : found) {
            list.push_back({{"id", f.id.toStdString()},
                            {"name", f.name.toStdString()},
                            {"modifiedTime", f.modifiedTime.toStdString()},
                            {"size", std::to_string(f.bytes.size())}});
        }
        return FakeReply::json(200, {{"files", list}});
    });
    server.route(QStringLiteral("POST"), QStringLiteral("/drive/v3/files"), [this](const RecordedRequest& r) {
        if (!oauth.authorised(r)) {
            return cloudUnauthorised();
        }
        const nlohmann::json body = r.json();
        File f;
        f.name = QString::fromStdString(body.value("name", ""));
        f.mimeType = QString::fromStdString(body.value("mimeType", ""));
        f.modifiedTime = QStringLiteral("2025-01-01T00:00:00.000Z");
        const QString id = add(f);
        return FakeReply::json(200, {{"id", id.toStdString()}});
    });
    server.route(
        QStringLiteral("POST"), QStringLiteral("/upload/drive/v3/files"), [this](const RecordedRequest& r) {
            if (!oauth.authorised(r) ||
                queryValue(r, QStringLiteral("uploadType")) != QLatin1String("multipart")) {
                return cloudUnauthorised();
            }
            auto parts = multipartParts(r);
            if (!parts.contains(QStringLiteral("metadata")) || !parts.contains(QStringLiteral("file"))) {
                return FakeReply::json(400, {{"error", {{"message", "Bad multipart"}}}});
            }
            const nlohmann::json meta =
                nlohmann::json::parse(parts[QStringLiteral("metadata")].second.toStdString());
            File f;
            f.name = QString::fromStdString(meta.value("name", ""));
            for (const auto& p : meta.value("parents", nlohmann::json::array())) {
                f.parents << QString::fromStdString(p.get<std::string>());
            }
            f.bytes = parts[QStringLiteral("file")].second;
            f.mimeType = QStringLiteral("application/octet-stream");
            f.modifiedTime =
                QStringLiteral("2025-03-05T09:%1:00.000Z").arg(10 + m_ids, 2, 10, QLatin1Char('0'));
            return FakeReply::json(200, {{"id", add(f).toStdString()}});
        });
    server.fallback([this](const RecordedRequest& r) {
        const QString prefix = QStringLiteral("/drive/v3/files/");
        if (r.method != QLatin1String("GET") || !r.path.startsWith(prefix)) {
            return FakeReply::json(404, {{"error", "not found"}});
        }
        if (!oauth.authorised(r)) {
            return cloudUnauthorised();
        }
        if (queryValue(r, QStringLiteral("alt")) != QLatin1String("media")) {
            return FakeReply::json(400, {{"error", "alt"}});
        }
        for (const File& f : files) {
            if (f.id == r.path.mid(prefix.size())) {
                return bytesReply(f.bytes);
            }
        }
        return FakeReply::json(404, {{"error", "not found"}});
    });
}

QString FakeGoogleDrive::add(File file) {
    if (file.id.isEmpty()) {
        file.id = QStringLiteral("drive-%1").arg(++m_ids);
    }
    files.push_back(file);
    return file.id;
}

FakeOneDrive::FakeOneDrive(FakeVaultServer& server)
    : oauth(server, QStringLiteral("/common/oauth2/v2.0/authorize"),
            QStringLiteral("/common/oauth2/v2.0/token"), QStringLiteral("microsoft-client-id")) {
    server.route(QStringLiteral("GET"), QStringLiteral("/v1.0/me/drive/special/approot/children"),
                 [this](const RecordedRequest& r) {
                     if (!oauth.authorised(r)) {
                         return cloudUnauthorised();
                     }
                     if (queryValue(r, QStringLiteral("$filter")) !=
                         QLatin1String("startswith(name,'kelvory_backup_')")) {
                         return FakeReply::json(400, {{"error", {{"code", "invalidRequest"}}}});
                     }
                     std::vector<Item> found;
                     for (const Item& i : items) {
                         if (!i.inSubfolder && i.name.startsWith(QLatin1String("kelvory_backup_"))) {
                             found.push_back(i);
                         }
                     }
                     std::stable_sort(found.begin(), found.end(), [](const Item& a, const Item& b) {
                         return a.lastModified > b.lastModified;
                     });
                     nlohmann::json value = nlohmann::json::array();
                     for (const Item& i : found) {
                         value.push_back({{"id", i.id.toStdString()},
                                          {"name", i.name.toStdString()},
                                          {"lastModifiedDateTime", i.lastModified.toStdString()},
                                          {"size", i.bytes.size()}});
                     }
                     return FakeReply::json(200, {{"value", value}});
                 });
    server.fallback([this, &server](const RecordedRequest& r) {
        const QString put = QStringLiteral("/v1.0/me/drive/special/approot:/");
        const QString item = QStringLiteral("/v1.0/me/drive/items/");
        const QString download = QStringLiteral("/download/");
        if (r.method == QLatin1String("GET") && r.path.startsWith(download)) {
            downloads.push_back(r);
            if (queryValue(r, QStringLiteral("tempauth")) != QLatin1String("signed")) {
                return cloudUnauthorised();
            }
            for (const Item& i : items) {
                if (i.id == r.path.mid(download.size())) {
                    return bytesReply(i.bytes);
                }
            }
            return FakeReply::json(404, {{"error", "not found"}});
        }
        if (!oauth.authorised(r)) {
            return cloudUnauthorised();
        }
        if (r.method == QLatin1String("PUT") && r.path.startsWith(put) &&
            r.path.endsWith(QLatin1String(":/content"))) {
            QString name = r.path.mid(put.size(), r.path.size() - put.size() - 9);
            const QString original = name;
            const bool rename =
                queryValue(r, QStringLiteral("@microsoft.graph.conflictBehavior")) == QLatin1String("rename");
            for (int n = 1;; ++n) {
                const auto same = std::find_if(items.begin(), items.end(), [&](const Item& i) {
                    return !i.inSubfolder && i.name == name;
                });
                if (same == items.end()) {
                    break;
                }
                if (!rename) {
                    same->bytes = r.body; // the service's default: replace
                    return FakeReply::json(200,
                                           {{"id", same->id.toStdString()}, {"name", name.toStdString()}});
                }
                name = renamed(original, n, QStringLiteral(" %1"));
            }
            Item i{QStringLiteral("item-%1").arg(++m_ids), name, r.body,
                   QStringLiteral("2025-03-05T09:%1:00Z").arg(10 + m_ids, 2, 10, QLatin1Char('0'))};
            items.push_back(i);
            return FakeReply::json(201, {{"id", i.id.toStdString()}, {"name", name.toStdString()}});
        }
        if (r.method == QLatin1String("GET") && r.path.startsWith(item)) {
            if (queryValue(r, QStringLiteral("$select")) != QLatin1String("@microsoft.graph.downloadUrl")) {
                return FakeReply::json(400, {{"error", "select"}});
            }
            const QString id = r.path.mid(item.size());
            return FakeReply::json(
                200,
                {{"@microsoft.graph.downloadUrl",
                  (server.baseUrl() + download + id + QStringLiteral("?tempauth=signed")).toStdString()}});
        }
        return FakeReply::json(404, {{"error", "not found"}});
    });
}

FakeMega::FakeMega(FakeVaultServer& server) : m_server(server) {
    nodes.push_back({QStringLiteral("ROOTNODE"), QString(), 2, QString(), QString(), 0, {}});
    nodes.push_back({QStringLiteral("INBOXNOD"), QString(), 3, QString(), QString(), 0, {}});
    server.route(QStringLiteral("POST"), QStringLiteral("/cs"), [this](const RecordedRequest& r) {
        ids.push_back(queryValue(r, QStringLiteral("id")).toLongLong());
        const QString given = queryValue(r, QStringLiteral("sid"));
        const nlohmann::json list = r.json();
        if (!list.is_array() || list.size() != 1 ||
            r.header("Content-Type") != QStringLiteral("application/json")) {
            return FakeReply::json(200, -2);
        }
        commands.push_back(list.front());
        return FakeReply::json(200, nlohmann::json::array({run(list.front(), given)}));
    });
    server.fallback([this](const RecordedRequest& r) {
        if (r.method == QLatin1String("POST") && r.path.startsWith(QLatin1String("/ul/"))) {
            const QString token = QStringLiteral("upload-token-%1").arg(m_uploads.size() + 1);
            m_uploads[token] = r.body;
            FakeReply reply;
            reply.body = token.toUtf8() + "\n";
            reply.contentType = "text/plain";
            return reply;
        }
        if (r.method == QLatin1String("GET") && r.path.startsWith(QLatin1String("/dl/"))) {
            if (const Node* n = node(r.path.mid(4))) {
                return bytesReply(n->content);
            }
        }
        return FakeReply::json(404, {{"error", "not found"}});
    });
}

QString FakeMega::add(Node n) {
    if (n.h.isEmpty()) {
        n.h = QStringLiteral("NODE%1").arg(++m_handles, 4, 10, QLatin1Char('0'));
    }
    nodes.push_back(n);
    return n.h;
}

const FakeMega::Node* FakeMega::node(const QString& handle) const {
    for (const Node& n : nodes) {
        if (n.h == handle) {
            return &n;
        }
    }
    return nullptr;
}

nlohmann::json FakeMega::run(const nlohmann::json& command, const QString& given) {
    const std::string a = command.value("a", "");
    if (a == "us") {
        if (QString::fromStdString(command.value("user", "")).toLower() != email.toLower() ||
            QString::fromStdString(command.value("uh", "")) != userHash) {
            return -9; // MEGA's "not found"
        }
        return loginReply;
    }
    if (given != sid || sid.isEmpty()) {
        return -15; // MEGA's "invalid session"
    }
    if (a == "f") {
        nlohmann::json list = nlohmann::json::array();
        for (const Node& n : nodes) {
            nlohmann::json j{{"h", n.h.toStdString()}, {"p", n.p.toStdString()}, {"t", n.t}};
            if (!n.a.isEmpty()) {
                j["a"] = n.a.toStdString();
                j["k"] = n.k.toStdString();
            }
            if (n.ts) {
                j["ts"] = *n.ts;
            }
            if (n.t == 0) {
                j["s"] = n.content.size();
            }
            list.push_back(j);
        }
        return {{"f", list}};
    }
    if (a == "p") {
        const QString parent = QString::fromStdString(command.value("t", ""));
        nlohmann::json made = nlohmann::json::array();
        for (const auto& spec : command.value("n", nlohmann::json::array())) {
            Node n;
            n.p = parent;
            n.t = spec.value("t", -1);
            n.a = QString::fromStdString(spec.value("a", ""));
            n.k = QStringLiteral("OWNER:") + QString::fromStdString(spec.value("k", ""));
            n.ts = 1741165620 + static_cast<qint64>(nodes.size());
            if (n.t == 0) {
                const auto up = m_uploads.find(QString::fromStdString(spec.value("h", "")));
                if (up == m_uploads.end()) {
                    return -11;
                }
                n.content = up->second;
            }
            const QString h = add(n);
            made.push_back({{"h", h.toStdString()}, {"p", parent.toStdString()}, {"t", n.t}});
        }
        return {{"f", made}};
    }
    if (a == "u") {
        return {{"p", (m_server.baseUrl() + QStringLiteral("/ul/x")).toStdString()}};
    }
    if (a == "g") {
        const Node* n = node(QString::fromStdString(command.value("n", "")));
        if (!n) {
            return -9;
        }
        return {{"g", (m_server.baseUrl() + QStringLiteral("/dl/") + n->h).toStdString()},
                {"k", n->k.toStdString()},
                {"s", n->content.size()}};
    }
    return -2;
}

} // namespace kelvory::test
