/*
 * Checks how a server's sync reply becomes records, by two routes: parseSyncResponse and
 * parseSyncCipher work on an already parsed JSON tree, while readSyncReply works on the raw text
 * and also reports where each cipher object stands in it. The raw route either returns the ciphers
 * in the reply or hands them to a sink, and the tests hold both forms to the same results. Bad
 * input is expected to throw, and the tests compare the error's code, and in places its message or
 * detail, so those strings are part of what callers can rely on.
 */
#include "platform/app_error.h"
#include "session/sync/sync_response.h"

#include "tests/support/failures.h"

#include <gtest/gtest.h>

#include <map>

#include <cstring>

using namespace kelvory;

namespace {

// The tree keeps keys in the order of the text. The missing-profile test depends on it: sorted
// keys would give [ciphers, folders] where it expects [folders, ciphers].
OrderedJson parse(const char* text) {
    return OrderedJson::parse(text);
}

} // namespace

TEST(SyncResponse, ReadsAFullReplyInPascalCase) {
    const SyncResponse r = parseSyncResponse(parse(R"({
        "Profile": {"Id": "u1", "Email": "a@b.c", "Key": "2.k|k|k", "PrivateKey": "2.p|p|p",
                    "Organizations": [{"Id": "o1", "Name": "Org", "Key": "4.abc"}]},
        "Folders": [{"Id": "f1", "Name": "2.n|n|n", "RevisionDate": "2024-01-01T00:00:00Z"}],
        "Collections": [{"Id": "c1", "Name": "2.c|c|c", "OrganizationId": "o1"}],
        "Ciphers": [{"Id": "x1", "Type": 1, "Name": "2.a|b|c", "Favorite": true, "Reprompt": 1,
                     "Login": {"Username": "2.u|u|u", "Uris": [{"Uri": "2.r|r|r", "Match": 3}]},
                     "Attachments": [{"Id": "a1", "FileName": "2.f|f|f", "Size": 1024, "SizeName": "1 KB",
                                      "Url": "https://x", "Key": "2.k|k|k"}],
                     "Identity": {"SSN": "2.s|s|s", "Address3": "2.t|t|t"},
                     "CollectionIds": ["c1"], "Tags": ["t"], "RevisionDate": "2024-02-02T00:00:00Z"}],
        "Domains": null
    })"));
    EXPECT_EQ(r.profile.key, "2.k|k|k");
    EXPECT_EQ(r.profile.privateKey, "2.p|p|p");
    // The size checks are ASSERTs because they leave the test on failure, so the [0] that follows
    // cannot read past an empty list.
    ASSERT_EQ(r.profile.organizations.size(), 1);
    EXPECT_EQ(r.profile.organizations[0].id, "o1");
    EXPECT_EQ(r.profile.organizations[0].key, "4.abc");
    ASSERT_EQ(r.folders.size(), 1);
    EXPECT_EQ(r.folders[0].revisionDate, "2024-01-01T00:00:00Z");
    ASSERT_EQ(r.collections.size(), 1);
    EXPECT_EQ(r.collections[0].organizationId, "o1");
    ASSERT_EQ(r.ciphers.size(), 1);
    const SyncCipher& c = r.ciphers[0];
    EXPECT_EQ(c.id, "x1");
    EXPECT_EQ(c.type, 1);
    EXPECT_TRUE(c.favorite);
    EXPECT_EQ(c.reprompt, 1);
    EXPECT_EQ(c.login->username, "2.u|u|u");
    // The URI list is optional, so its presence has to be checked before it is dereferenced.
    ASSERT_TRUE(c.login->uris.has_value());
    EXPECT_EQ(c.login->uris->at(0).uri, "2.r|r|r");
    ASSERT_EQ(c.attachments.size(), 1);
    EXPECT_EQ(c.attachments[0].size, 1024);
    EXPECT_EQ(c.attachments[0].key, "2.k|k|k");
    EXPECT_EQ(c.identity->ssn, "2.s|s|s");
    EXPECT_EQ(c.identity->address3, "2.t|t|t");
    EXPECT_EQ(c.collectionIds, QStringList{"c1"});
    EXPECT_EQ(c.revisionDate, "2024-02-02T00:00:00Z");
}

// The profile is the one part a reply must have. Absent lists come back empty, while absent keys
// come back as no value, which differs from an empty text.
TEST(SyncResponse, AProfileAloneGivesEmptyListsAndNullKeys) {
    const SyncResponse r = parseSyncResponse(parse(R"({"profile": {"id": "u"}})"));
    EXPECT_TRUE(r.folders.isEmpty());
    EXPECT_TRUE(r.collections.isEmpty());
    EXPECT_TRUE(r.ciphers.isEmpty());
    EXPECT_FALSE(r.profile.key.has_value());
    EXPECT_FALSE(r.profile.privateKey.has_value());
}

TEST(SyncResponse, CipherDefaultsTellAbsentListsFromEmptyOnes) {
    const SyncCipher c = parseSyncCipher(parse(R"({"name": ""})"));
    EXPECT_FALSE(c.fields.has_value());
    EXPECT_TRUE(c.tags.isEmpty());
    EXPECT_TRUE(c.collectionIds.isEmpty());
    EXPECT_TRUE(c.attachments.isEmpty());
    EXPECT_EQ(c.type, 0);
    EXPECT_EQ(c.revisionDate, "");
    EXPECT_EQ(c.name, ""); // an empty text is kept, not absent
    EXPECT_FALSE(c.login.has_value());
    EXPECT_FALSE(c.deletedDate.has_value());
    EXPECT_FALSE(c.favorite);

    // An empty list that was sent is told apart from one that was not: fields now has a value. A
    // login object with nothing in it still makes a login, but its uris stay absent.
    const SyncCipher withFields = parseSyncCipher(parse(R"({"fields": [], "login": {}})"));
    ASSERT_TRUE(withFields.fields.has_value());
    EXPECT_TRUE(withFields.fields->isEmpty());
    EXPECT_FALSE(withFields.login->uris.has_value());
}

TEST(SyncResponse, EachRecordPrefersItsOwnSpelling) {
    // Ciphers prefer camelCase, attachments PascalCase; null falls through to the other.
    const SyncCipher c = parseSyncCipher(parse(R"({
        "id": "camel", "Id": "pascal", "name": null, "Name": "Pascal name",
        "attachments": [{"id": "camel", "Id": "pascal"}],
        "identity": {"ssn": null, "SSN": "upper"},
        "card": {"Brand": "2.b|b|b"}
    })"));
    EXPECT_EQ(c.id, "camel");
    EXPECT_EQ(c.name, "Pascal name");
    EXPECT_EQ(c.attachments[0].id, "pascal");
    EXPECT_EQ(c.identity->ssn, "upper");
    EXPECT_EQ(c.card->brand, "2.b|b|b");
    EXPECT_EQ(parseSyncCipher(parse(R"({"id": null, "Id": "pascal"})")).id, "pascal");
    // The accepted spellings are "ssn" and "SSN". "Ssn" is neither, so it is ignored like an
    // unknown key and raises no error.
    EXPECT_FALSE(parseSyncCipher(parse(R"({"identity": {"Ssn": "x"}})")).identity->ssn.has_value());

    // The choice is made per record kind: profile, organizations and collections take PascalCase
    // first, folders camelCase. The two profile objects are not merged; once "Profile" is there,
    // "profile" is left unread.
    const SyncResponse r = parseSyncResponse(parse(R"({
        "Profile": {"Key": "pascal", "key": "camel", "Organizations": [{"Id": "P", "id": "c"}]},
        "profile": {"Key": "ignored"},
        "Folders": [{"id": "camel", "Id": "pascal"}],
        "collections": [{"Id": "pascal", "id": "camel"}]
    })"));
    EXPECT_EQ(r.profile.key, "pascal");
    EXPECT_EQ(r.profile.organizations[0].id, "P");
    EXPECT_EQ(r.folders[0].id, "camel");
    EXPECT_EQ(r.collections[0].id, "pascal");
}

TEST(SyncResponse, AMissingProfileNamesTheKeysInTheirOrder) {
    const auto missing =
        test::failureOf([] { parseSyncResponse(parse(R"({"folders": [], "ciphers": []})")); });
    EXPECT_EQ(missing.code, "sync_missing_profile");
    EXPECT_EQ(missing.detail, "SyncResponse: missing Profile. Keys: [folders, ciphers]");
    // A null profile counts as missing, yet its key still appears in the list, since the message
    // reports what the reply contained.
    EXPECT_EQ(test::failureOf([] {
                  parseSyncResponse(parse(R"({"Folders": [], "Ciphers": [], "Profile": null})"));
              }).detail,
              "SyncResponse: missing Profile. Keys: [Folders, Ciphers, Profile]");
    EXPECT_EQ(test::failureOf([] { parseSyncResponse(parse("{}")); }).detail,
              "SyncResponse: missing Profile. Keys: []");
}

// There is no partial result: one bad value, however deep, fails the read. Nothing is converted
// either: "12" is not taken as a size, 1 not as a boolean, and 1.5 is not cut to 1.
TEST(SyncResponse, AValueOfTheWrongKindFailsTheWholeRead) {
    const char* bad[] = {
        R"({"Profile": {}, "Folders": {}})",
        R"({"Profile": "text"})",
        R"({"Profile": {"Email": 5}})",
        R"({"Profile": {}, "Ciphers": [{"Attachments": [{"Size": "12"}]}]})",
        R"({"Profile": {}, "Ciphers": [{"login": {"uris": [{"uri": "2.x", "match": "3"}]}}]})",
        R"({"Profile": {}, "Ciphers": [{"login": {"uris": ["not an object"]}}]})",
        R"({"Profile": {}, "Ciphers": [{"tags": [1]}]})",
        R"({"Profile": {}, "Ciphers": [{"favorite": 1}]})",
        R"({"Profile": {}, "Ciphers": [{"type": 1.5}]})",
        R"({"Profile": {}, "Ciphers": ["x"]})",
        R"({"Profile": {"Organizations": [{"Name": 3}]}})",
    };
    for (const char* text : bad) {
        EXPECT_EQ(test::failureOf([&] { parseSyncResponse(parse(text)); }).code, "sync_type_error") << text;
    }
    // A URI match that is an integer is read and dropped.
    EXPECT_NO_THROW(parseSyncCipher(parse(R"({"login": {"uris": [{"uri": "2.x", "match": 3}]}})")));
}

TEST(SyncResponse, TheRecordsAndTheCipherTextsComeFromTheSameCipherList) {
    struct Case {
        const char* reply;
        std::vector<std::string> texts; // of the objects beside the records, as they stand
    };
    // In the second case the PascalCase list has one entry and the camelCase list two. Records
    // from one and spans from the other would show up as sizes 1 and 2, and each later record
    // would be paired with the wrong text.
    const Case cases[] = {
        {R"({"Profile":{},"Ciphers":null,"ciphers":[{"id":"c1"}]})", {R"({"id":"c1"})"}},
        {R"({"Profile":{},"Ciphers":[{"id":"P"}],"ciphers":[{"id":"c1"},{"id":"c2"}]})", {R"({"id":"P"})"}},
        {R"({"Profile":{},"ciphers":[ {"id":"c1"} , {"Id" : "c2"}]})",
         {R"({"id":"c1"})", R"({"Id" : "c2"})"}},
        {R"({"Profile":{},"Ciphers":null})", {}},
        // A second list under the same spelling replaces the first.
        {R"({"Profile":{},"ciphers":[{"id":"old"}],"ciphers":[{"id":"new"}]})", {R"({"id":"new"})"}},
    };
    for (const Case& c : cases) {
        const std::string_view text(c.reply);
        const SyncReply reply = readSyncReply(text);
        ASSERT_EQ(reply.response.ciphers.size(), static_cast<qsizetype>(c.texts.size())) << c.reply;
        ASSERT_EQ(reply.cipherSpans.size(), c.texts.size()) << c.reply;
        for (std::size_t i = 0; i < c.texts.size(); ++i) {
            const TextSpan span = reply.cipherSpans[i];
            // Spans are byte offsets into the text given to readSyncReply, not pointers, so they
            // mean something only beside that same text.
            const std::string_view object = text.substr(span.offset, span.length);
            EXPECT_EQ(object, c.texts[i]) << c.reply;
            // The cut-out text must be readable on its own and give the same record, which lets a
            // caller keep the text and parse it again later.
            EXPECT_EQ(readSyncCipher(object).id, reply.response.ciphers[static_cast<qsizetype>(i)].id)
                << c.reply;
        }
    }
}

TEST(SyncResponse, ASinkGetsTheSameCiphersAndSpansAsTheReply) {
    // The compact form for large vaults: records handed over as they are read, none kept, and
    // the text read in place when its buffer has room for the parser's padding.
    struct Collect final : SyncCipherSink {
        // One list for each spelling, because both may occur in a reply and the choice between
        // them is known for certain only from the returned head.
        std::vector<std::pair<QString, TextSpan>> lists[2];
        // Sizes the list before add writes to it by index, so it must come first. It also discards
        // what an earlier list of the same spelling left: in the third reply "old" is dropped when
        // the second list restarts with a count of 2.
        void restart(int spelling, std::size_t count) override { lists[spelling].assign(count, {}); }
        // Storing by index keeps the result right whatever order the records arrive in. Just the
        // id is copied; the rest of the cipher is let go.
        void add(int spelling, std::size_t index, SyncCipher&& cipher, TextSpan span) override {
            lists[spelling][index] = {cipher.id, span};
        }
    };
    const char* replies[] = {
        R"({"Profile":{},"Ciphers":null,"ciphers":[{"id":"c1"}]})",
        R"({"Profile":{},"Ciphers":[{"id":"P"}],"ciphers":[{"id":"c1"},{"id":"c2"}]})",
        R"({"Profile":{},"ciphers":[{"id":"old"}],"ciphers":[ {"id":"new"} , {"Id" : "c2"}]})",
        "\xEF\xBB\xBF{\"Profile\":{\"Key\":\"k\"},\"Folders\":[{\"Id\":\"f\"}],\"Ciphers\":[{\"Id\":\"b\"}]}",
        R"({"Profile":{}})",
    };
    for (const char* text : replies) {
        const SyncReply whole = readSyncReply(text);
        // With a room of 0 the stated capacity ends with the text; with 64 there are spare bytes
        // behind it. The outcome must be the same in both.
        for (const std::size_t room : {std::size_t{0}, std::size_t{64}}) {
            std::string buffer(text);
            buffer.append(room, ' ');
            // Taken after the append, which may move the buffer and would leave an earlier view
            // dangling. The length stays that of the text, so the added spaces are not part of the
            // reply.
            const std::string_view view(buffer.data(), std::strlen(text));
            Collect sink;
            const SyncReplyHead head = readSyncReply(view, sink, view.size() + room);
            EXPECT_TRUE(head.response.ciphers.isEmpty());
            EXPECT_EQ(head.response.profile.key, whole.response.profile.key);
            EXPECT_EQ(head.response.folders.size(), whole.response.folders.size());
            const std::vector<std::pair<QString, TextSpan>> none;
            // A negative spelling means no cipher list was chosen, so it must not be used as an
            // index.
            const auto& got = head.cipherSpelling < 0 ? none : sink.lists[head.cipherSpelling];
            ASSERT_EQ(got.size(), whole.cipherSpans.size()) << text;
            for (std::size_t i = 0; i < got.size(); ++i) {
                EXPECT_EQ(got[i].first, whole.response.ciphers[static_cast<qsizetype>(i)].id) << text;
                EXPECT_EQ(got[i].second.offset, whole.cipherSpans[i].offset) << text;
                EXPECT_EQ(got[i].second.length, whole.cipherSpans[i].length) << text;
            }
        }
    }
    // Failures are those of the reply read whole.
    Collect sink;
    EXPECT_EQ(
        test::appErrorOf([&] { (void)readSyncReply(R"({"Profile":{},"ciphers":[{"id":1}]})", sink); }).code(),
        "sync_type_error");
    EXPECT_EQ(test::appErrorOf([&] { (void)readSyncReply(R"({"ciphers":[]})", sink); }).code(),
              "sync_missing_profile");
}

TEST(SyncResponse, MalformedRepliesAreRefusedWithTheirOwnCode) {
    // The brackets are balanced, so depth is the sole fault: 70 arrays inside the outer object
    // make 71 levels. The second text puts the same arrays inside a cipher, under a key no record
    // takes, and they still count.
    const std::string deep =
        std::string(R"({"Profile":{},"x":)") + std::string(70, '[') + std::string(70, ']') + "}";
    const std::string deepCipher = std::string(R"({"Profile":{},"ciphers":[{"id":"c","x":)") +
                                   std::string(70, '[') + std::string(70, ']') + "}]}";
    struct Case {
        // A std::string and not a char pointer, because one case has NUL bytes inside and its
        // length would be lost.
        std::string text;
        const char* code;
    };
    // Broken syntax and wrong kinds have separate codes: an empty text is no JSON at all, while
    // "[]" is sound JSON of the wrong kind. Among the cipher types, 2147483648 is one above the
    // largest int, 1e2 equals 100 but is not written as an integer, and the 21-digit number does
    // not fit 64 bits.
    const Case cases[] = {
        {deep, "json_too_deep"},
        {deepCipher, "json_too_deep"},
        {R"({"Profile":{},"x":[1,}])", "json_invalid"},               // in a value no record takes
        {R"({"Profile":{},"x":tru})", "json_invalid"},                // a broken literal there
        {R"({"Profile":{},"x":01})", "json_invalid"},                 // a number JSON does not allow
        {R"({"Profile":{}} {})", "json_invalid"},                     // trailing content
        {R"({"Profile":{},"ciphers":{"id":"c"}} x)", "json_invalid"}, // it wins over a wrong kind
        // A NUL byte after the document: nlohmann's lexer takes it for the end of the text,
        // but the bytes after it are still part of the reply.
        {std::string(R"({"Profile":{}})") + std::string(3, '\0') + "x", "json_invalid"},
        {R"({"Profile":{},"ciphers":[{"id":"c"})", "json_invalid"}, // cut short
        {"", "json_invalid"},
        {"[]", "sync_type_error"},
        {R"({"Profile":{},"ciphers":{"id":"c"}})", "sync_type_error"},
        {R"({"Profile":{},"ciphers":[{"id":7}]})", "sync_type_error"},
        {R"({"Profile":{},"ciphers":[{"login":{"password":false}}]})", "sync_type_error"},
        {R"({"Profile":{},"ciphers":[{"type":2147483648}]})", "sync_type_error"},
        {R"({"Profile":{},"ciphers":[{"type":1e2}]})", "sync_type_error"},
        {R"({"Profile":{},"ciphers":[{"type":100000000000000000000}]})", "sync_type_error"},
        {R"({"Profile":{},"folders":[{"id":"f","name":["x"]}]})", "sync_type_error"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(test::failureOf([&] { readSyncReply(c.text); }).code, c.code) << c.text;
    }
}

TEST(SyncResponse, ALargeCipherListReadsAsOneReadOneByOne) {
    // A large list is read on several threads: the records, their order and which failure
    // wins stay those of a read element after element.
    const auto reply = [](const std::map<int, std::string>& odd) {
        std::string text = R"({"Profile":{},"ciphers":[)";
        for (int i = 0; i < 3000; ++i) {
            text += i ? "," : "";
            const auto it = odd.find(i);
            text += it != odd.end() ? it->second : R"({"id":"c)" + std::to_string(i) + R"(","name":"2.n"})";
        }
        return text + "]}";
    };
    const SyncReply whole = readSyncReply(reply({}));
    ASSERT_EQ(whole.response.ciphers.size(), 3000);
    ASSERT_EQ(whole.cipherSpans.size(), 3000u);
    const std::string plain = reply({});
    // The first, one from the middle and the last. As each id carries its index, a record or span
    // that slipped by one place would not match.
    for (const qsizetype i : {0, 1234, 2999}) {
        const TextSpan span = whole.cipherSpans[static_cast<std::size_t>(i)];
        EXPECT_EQ(whole.response.ciphers[i].id, QStringLiteral("c%1").arg(i));
        EXPECT_EQ(plain.substr(span.offset, span.length),
                  R"({"id":"c)" + std::to_string(i) + R"(","name":"2.n"})");
    }
    const std::string deep = R"({"id":"d","x":)" + std::string(70, '[') + std::string(70, ']') + "}";
    struct Case {
        std::map<int, std::string> odd;
        const char* code;
        const char* message; // of the failure, when it names one
    };
    // The faults sit far apart so that they can fall into different shares of the work. In the
    // first case index 700 complains about its id and index 2500 about favorite, so the message
    // tells which of the two was reported.
    const Case cases[] = {
        // The first wrong kind names the failure, wherever the list's other shares fail.
        {{{700, R"({"id":7})"}, {2500, R"({"favorite":1})"}}, "sync_type_error", "id: expected text"},
        // Text that is no JSON fails the reply even after a wrong kind.
        {{{700, R"({"id":7})"}, {2500, R"({"id":"x","n":01})"}}, "json_invalid", nullptr},
        {{{2900, deep}}, "json_too_deep", nullptr},
        // After an element that is no object, the rest is only read through.
        {{{100, "null"}, {2500, R"({"id":7})"}}, "sync_type_error", "ciphers: expected a list of objects"},
    };
    for (const Case& c : cases) {
        const AppError e = test::appErrorOf([&] { (void)readSyncReply(reply(c.odd)); });
        EXPECT_EQ(e.code(), c.code) << c.code;
        // A null message means the code alone is compared.
        if (c.message) {
            EXPECT_TRUE(e.message().contains(QLatin1String(c.message))) << e.message().toStdString();
        }
    }
}

TEST(SyncResponse, TextsAreReadAsTheyStand) {
    // A leading byte-order mark in a value is content; escapes are decoded; the last of two
    // equal keys counts, as in the rest of the app's JSON.
    const SyncReply reply =
        readSyncReply("{\"Profile\":{\"Key\":\"\xEF\xBB\xBF"
                      "2.k|k|k\"},\"ciphers\":[{\"id\":\"\\ufeffa\",\"name\":\"x\","
                      "\"name\":\"\\u00e9\\n\\ud83d\\ude00\",\"notes\":\"\xEF\xBB\xBF\"}]}");
    EXPECT_EQ(reply.response.profile.key, QString(QChar(0xFEFF)) + "2.k|k|k");
    const SyncCipher& c = reply.response.ciphers[0];
    EXPECT_EQ(c.id, QString(QChar(0xFEFF)) + "a");
    EXPECT_EQ(c.name, QString::fromUtf8("\u00e9\n\U0001F600"));
    // A value made of the mark alone stays one character long; stripping it would turn it into an
    // empty text.
    EXPECT_EQ(c.notes, QString(QChar(0xFEFF)));
    // A reply that starts with a byte-order mark reads as without it.
    const std::string marked = std::string("\xEF\xBB\xBF") + R"({"Profile":{},"ciphers":[{"id":"m"}]})";
    const SyncReply withMark = readSyncReply(marked);
    // The mark is skipped for parsing but still counted in the offsets. The object begins at byte
    // 25 of the unmarked text and so at byte 28 here, and cutting from the marked text has to give
    // the whole object.
    EXPECT_EQ(std::string_view(marked).substr(withMark.cipherSpans[0].offset, withMark.cipherSpans[0].length),
              R"({"id":"m"})");
}

TEST(SyncResponse, AnIntegerOutsideItsFieldsRangeFailsTheReadInsteadOfWrapping) {
    const char* bad[] = {
        R"({"type": 4294967298})",                              // would read as 2
        R"({"type": -2147483649})",                             // below int
        R"({"reprompt": 4294967297})",                          // would read as 1
        R"({"fields": [{"linkedId": 18446744073709551615}]})",  // would read as -1
        R"({"fields": [{"type": 4294967296}]})",                // would read as 0
        R"({"attachments": [{"Size": 18446744073709551615}]})", // above a signed 64-bit size
        R"({"Reprompt": 9223372036854775807})",                 // the second spelling too
    };
    for (const char* text : bad) {
        const auto failure = test::failureOf([&] { parseSyncCipher(parse(text)); });
        EXPECT_EQ(failure.code, "sync_type_error") << text;
        // Wrong kinds share this code, so the detail is what shows that the range check, and not
        // the kind check, refused the number.
        EXPECT_TRUE(failure.detail.contains("out of range")) << text;
        // In a reply, the cipher makes the whole read fail.
        const std::string reply = std::string(R"({"Profile":{},"Ciphers":[)") + text + "]}";
        EXPECT_EQ(test::failureOf([&] { parseSyncResponse(parse(reply.c_str())); }).code, "sync_type_error");
    }
    // The edges of each range are read as they are.
    const SyncCipher edge = parseSyncCipher(parse(
        R"({"type": 2147483647, "reprompt": -2147483648,
            "fields": [{"linkedId": 2147483647, "type": 0}],
            "attachments": [{"Size": 9223372036854775807}]})"));
    EXPECT_EQ(edge.type, 2147483647);
    EXPECT_EQ(edge.reprompt, -2147483648);
    EXPECT_EQ(edge.fields->at(0).linkedId, 2147483647);
    EXPECT_EQ(edge.attachments[0].size, 9223372036854775807LL);
}
