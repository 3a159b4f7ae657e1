/*
 * Checks that failures from HTTP, SQLite, local authentication and worker jobs can all be handled
 * as AppError, with a code to compare and a detail to log. Errors are thrown and caught again
 * through the base type, turned into a Failure by the conversion functions, or carried back from a
 * worker thread to the one that awaits the job.
 */
#include "platform/app_error.h"
#include "platform/bounded_json.h"
#include "platform/http_client.h"
#include "platform/local_auth.h"
#include "platform/sqlite_database.h"
#include "platform/worker_job.h"
#include "tests/support/await.h"

#include <QThread>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace kelvory;

namespace {
// Throws a copy of the error by its own type and catches it by the base, as a general handler
// would. A type not derived from AppError gives a Failure whose code matches none of the expected
// ones.
template <typename E> Failure caughtAsAppError(const E& thrown) {
    try {
        throw thrown;
    } catch (const AppError& e) {
        return e.failure();
    } catch (...) {
    }
    return {QStringLiteral("not an AppError"), {}};
}
} // namespace

TEST(Failure, EveryKindOfFailureIsCaughtAsAnAppErrorWithItsCode) {
    HttpRequest request;
    request.method = QStringLiteral("GET");
    request.baseUrl = QStringLiteral("https://host.example");
    request.path = QStringLiteral("/api/sync");
    const Failure http =
        caughtAsAppError(HttpError(HttpErrorKind::receiveTimeout, request, std::nullopt, "slow"));
    EXPECT_EQ(http.code, "receive_timeout");
    EXPECT_EQ(http.detail, "HttpError [receiveTimeout] GET https://host.example/api/sync: slow");
    // The number is not part of the Failure; a caller that needs it must catch SqliteError itself.
    EXPECT_EQ(caughtAsAppError(SqliteError(2067, "UNIQUE constraint failed")),
              (Failure{"sqlite_error", "UNIQUE constraint failed"}));
    EXPECT_EQ(caughtAsAppError(LocalAuthError("biometric_only_not_supported")).code,
              "biometric_only_not_supported");

    // Kinds with their own text keep it for logs; the code is what callers compare.
    const HttpError kept(HttpErrorKind::badResponse, request, HttpResponse{404, {}, {}, {}}, {});
    EXPECT_STREQ(kept.what(), "HttpError [badResponse] GET https://host.example/api/sync status 404");
    EXPECT_EQ(kept.status(), 404);
    EXPECT_STREQ(AppError("vault_locked").what(), "Exception: vault_locked");
}

TEST(Failure, AnExceptionOfAnotherKindIsAnUnexpectedFailure) {
    EXPECT_EQ(failureOf(std::out_of_range("index 3")), (Failure{"unexpected", "index 3"}));
    EXPECT_EQ(failureOf(AppError("json_invalid", "at byte 4")), (Failure{"json_invalid", "at byte 4"}));
    try {
        throw 42;
    } catch (...) {
        // Called inside the handler with no argument, so it has to work from the exception being
        // handled. An int has no text, and just the code is checked.
        EXPECT_EQ(currentFailure().code, "unexpected");
    }
}

TEST(Failure, AWorkerJobHandsBackItsResultOrItsAppErrorUnchanged) {
    QThread* const ui = QThread::currentThread();
    EXPECT_EQ(test::await(runOnWorker([ui] { return QThread::currentThread() != ui; })), true);
    try {
        // Caught below by its derived type with the number intact, so the error crosses threads
        // without being cut down to AppError.
        test::await(runOnWorker([]() -> int { throw SqliteError(19, "constraint"); }));
        ADD_FAILURE() << "no failure";
    } catch (const SqliteError& e) {
        EXPECT_EQ(e.extendedCode(), 19);
    }
    int ran = 0;
    // A job that returns nothing. It must be awaited before ran is read, as it changes that
    // variable from another thread.
    test::await(runOnWorker([&ran] { ++ran; }));
    EXPECT_EQ(ran, 1);
}

TEST(Failure, ALargeJsonBodyRefusedOnTheWorkerFailsAsItsAppError) {
    // Above the size that is parsed on a worker thread, nested deeper than the parser allows.
    QByteArray deep(70 * 1024, ' ');
    // Leading spaces are valid JSON and 100 closed brackets are well formed, so depth is the one
    // reason left to refuse this body of 71,880 bytes.
    deep.append(QByteArray(100, '['));
    deep.append(QByteArray(100, ']'));
    try {
        test::await(decodeJsonBody(deep));
        ADD_FAILURE() << "no failure";
    } catch (const AppError& e) {
        EXPECT_EQ(e.code(), "json_too_deep");
    }
}
