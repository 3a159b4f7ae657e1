#pragma once

#include "exchange/cloud/oauth_cloud_client.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelvory {

// An address made of a host from the service settings and a path after it, read when used.
struct ServiceAddress {
    QString CloudServiceSettings::*host;
    QString path;

    QString in(const CloudServiceSettings& settings) const { return settings.*host + path; }
};

// What tells one drive service from another: its sign-in, where its files API lives, the
// names in its listing and how a file is fetched.
struct DriveService {
    QString CloudServiceSettings::*clientId;
    QStringList scopes;
    ServiceAddress authorizationEndpoint;
    ServiceAddress tokenEndpoint;
    QStringList promptValues;

    ServiceAddress api;

    // The listing's reply: the array of file records and each record's modification time; a
    // service that reports a size has it checked to be a number.
    std::string listArray;
    std::string modifiedField;
    bool listingHasSize = false;

    // A file's record is the item path followed by its percent-encoded id. Without an address
    // field the reply to the download query is the file itself; with one, the reply is a
    // record whose field holds a pre-authorised address, fetched without the token.
    QString itemPath;
    std::vector<std::pair<QString, QString>> downloadQuery;
    std::optional<std::string> downloadAddressField;
};

// One client body for the drive services that keep the backups as files of a JSON files API
// (Google Drive, OneDrive): the upload answers with the new file's id, the listing is an array
// of file records, the download goes by id. Each service gives its data and its two requests.
class OAuthDriveClient : public OAuthCloudClient {
public:
    QCoro::Task<QString> upload(QByteArray content) final;
    QCoro::Task<std::vector<CloudBackupEntry>> listBackups() final;
    QCoro::Task<QByteArray> download(QString id) final;

protected:
    OAuthDriveClient(CloudProviderType kind, DriveService service, std::shared_ptr<CloudTokenStore> tokens,
                     std::shared_ptr<OAuthClient> oauth, std::shared_ptr<Clock> clock,
                     std::shared_ptr<const CloudServiceSettings> settings);

    OAuthRequest signInRequest() const final;
    // The upload of content as a new backup file, and the listing of the backups (newest
    // first), both carrying the token.
    virtual QCoro::Task<HttpRequest> uploadRequest(QString token, QByteArray content) = 0;
    virtual QCoro::Task<HttpRequest> listRequest(QString token) = 0;

    HttpClient& api() { return http(m_service.api.in(settings()), m_api); }

private:
    DriveService m_service;
    std::unique_ptr<HttpClient> m_api;
};

} // namespace kelvory
