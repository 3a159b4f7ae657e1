#pragma once

#include "tools/scheme_icon.h"

#include <QString>

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace kelvory {

// The values a URI template asks for, in this order.
enum class UriTemplateField { host, port, username, deviceId };
// "UriTemplateField.host", ... as the value's text form.
QString uriTemplateFieldText(UriTemplateField field);

using UriTemplateValues = std::map<UriTemplateField, QString>;

// What a template makes of the entered values: a URI, nothing while a required value is
// missing, or the field whose value cannot go into a URI (the screen marks that field).
struct RemoteUriPreview {
    std::optional<QString> uri;
    std::optional<UriTemplateField> invalidField;

    bool operator==(const RemoteUriPreview&) const = default;
};

// One connection type of the "URL from template" dialog. buildUri checks every value and
// percent-encodes user names, device identifiers and host names, so a value can never add a
// user, a port, a path, a query or a command-line argument of its own to the URI.
struct RemoteConnectionType {
    QString scheme; // lower case, without "://"
    QString label;
    SchemeIcon icon = SchemeIcon::link;
    std::vector<UriTemplateField> fields; // in the order they are shown
    std::optional<QString> defaultPort;   // the port field's hint, never put into the URI
    std::function<RemoteUriPreview(const UriTemplateValues&)> buildUri;
};

// The nine types, in the order both dialogs show them.
const std::vector<RemoteConnectionType>& remoteConnectionTypes();

// The dialog's state: the selected type (an index into remoteConnectionTypes) and one value
// per field of that type. The dialog owns its input controllers; it mirrors their texts here.
struct RemoteConnectionEditorState {
    std::optional<std::size_t> selectedType;
    UriTemplateValues values;

    bool operator==(const RemoteConnectionEditorState&) const = default;
};

// Selecting a type, also the one already selected, starts all its fields empty.
RemoteConnectionEditorState selectRemoteConnectionType(std::size_t typeIndex);
// A field of the selected type got a new text; a field the type does not have is ignored.
RemoteConnectionEditorState withTemplateValue(RemoteConnectionEditorState state, UriTemplateField field,
                                              QString text);

// The URI that confirming returns: nothing with no type selected or while host or device
// identifier (where the type asks for one) is empty after trimming; otherwise the type's
// buildUri over the trimmed values (a value the map lacks counts as empty).
RemoteUriPreview previewUri(const RemoteConnectionEditorState& state);

} // namespace kelvory
