/*
 * Runs an update check on a worker thread: it reads the host bundle's settings, fetches and parses
 * the feed, then downloads, verifies, stages and swaps in the archive. A step that fails returns
 * an error, and runSession() turns the final result into calls to the user driver and the
 * delegate. State that may outlive the Updater object sits in a shared block, where a mutex covers
 * the session flags and an atomic stop flag silences callbacks. Questions block the worker until a
 * reply or the destructor wakes it. Checks are ignored until start() has been called.
 */
#include "platform/updater/Updater.h"

#include <sodium.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <variant>

#include "platform/foundation/Base64.h"
#include "platform/foundation/Sodium.h"
#include "platform/foundation/Strings.h"
#include "platform/updater/HttpFetch.h"
#include "platform/updater/UpdaterError.h"

namespace tavrin::updater {

namespace {

// The settings of one check. readConfiguration() builds it only after the feed address, the key
// and the build number have all been accepted, so later steps use them without checking again.
struct Configuration {
    foundation::URL feedURL;
    std::vector<std::uint8_t> publicKey;
    bool allowInsecureLocalhost;
    std::uint64_t currentBuild;
    std::string hostVersion;
};

// The user's answer to a question, handed over from whichever thread replies.
struct Reply {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<UpdateChoice> choice;
    bool stopped = false;

    void answer(UpdateChoice value) {
        {
            std::lock_guard lock(mutex);
            // The first answer wins: if install is followed by later, install stands.
            if (!choice) choice = value;
        }
        changed.notify_all();
    }
    void stop() {
        {
            std::lock_guard lock(mutex);
            stopped = true;
        }
        changed.notify_all();
    }
    std::optional<UpdateChoice> wait() {
        std::unique_lock lock(mutex);
        // The predicate covers an answer or a stop that came before the wait began, for instance
        // when the driver replies from inside its show call.
        changed.wait(lock, [&] { return choice || stopped; });
        // A stop outranks an answer already given, so an updater being released does not go on to
        // install.
        return stopped ? std::nullopt : choice;
    }
};

using Flag = std::shared_ptr<std::atomic<bool>>;

foundation::Error cancelledError() {
    return makeError(ErrorCode::installationCancelled, "The update was cancelled.");
}

std::string failureDetail(const FetchResult& result) {
    if (result.status == FetchResult::Status::httpError) {
        return "the server answered with HTTP status " + std::to_string(result.httpStatus);
    }
    return result.detail;
}

std::string seconds(std::chrono::milliseconds duration) {
    // Rounds up, so a short deadline is not reported as 0 seconds: 1 ms gives (1 + 999) / 1000 =
    // 1, and 1500 ms gives 2.
    const auto whole = (duration.count() + 999) / 1000;
    return std::to_string(whole) + (whole == 1 ? " second" : " seconds");
}

std::variant<Configuration, foundation::Error> readConfiguration(const foundation::Bundle& bundle) {
    using foundation::CharacterSet;
    const auto invalid = [](const char* what) {
        return makeError(ErrorCode::invalidConfiguration, what);
    };
    const bool allowInsecureLocalhost = bundle.boolean(AllowInsecureLocalhostKey).value_or(false);

    const auto feedText = bundle.string(FeedURLKey);
    const auto feedURL = feedText ? foundation::URL::parse(foundation::trimmingCharacters(
                                        *feedText, CharacterSet::whitespacesAndNewlines))
                                  : std::nullopt;
    // The localhost switch is read first because it decides which addresses pass here. The same
    // switch is carried in the configuration and applied again to the archive addresses.
    if (!feedURL || !isPermittedURL(*feedURL, allowInsecureLocalhost)) {
        return invalid("The update feed address is missing or not allowed.");
    }

    const auto keyText = bundle.string(PublicKeyKey);
    const auto publicKey = keyText ? foundation::base64Decode(foundation::trimmingCharacters(
                                         *keyText, CharacterSet::whitespacesAndNewlines))
                                   : std::nullopt;
    // The length must match exactly, because the signature check later reads that many bytes from
    // the raw pointer without knowing the vector's size.
    if (!publicKey || publicKey->size() != crypto_sign_PUBLICKEYBYTES) {
        return invalid("The update signing public key is missing or invalid.");
    }

    const auto buildText = bundle.string("CFBundleVersion").value_or("");
    const auto build = parseBuildNumber(buildText);
    if (!build) return invalid("The application's build number is missing or invalid.");

    // Without a short version string, the user is shown the build number text instead.
    return Configuration{*feedURL, *publicKey, allowInsecureLocalhost, *build,
                         bundle.string("CFBundleShortVersionString").value_or(buildText)};
}

}  // namespace

// What the worker thread shares with the updater: an updater released from one of its own
// callbacks is gone while its thread still returns through here.
struct Updater::Shared {
    Shared(foundation::Bundle hostBundle, std::weak_ptr<UpdaterDelegate> updaterDelegate,
           std::shared_ptr<UserDriver> driver, UpdaterSettings updaterSettings)
        : bundle(std::move(hostBundle)),
          delegate(std::move(updaterDelegate)),
          userDriver(std::move(driver)),
          settings(std::move(updaterSettings)) {
        // Resolved once, at construction. It can still be empty afterwards, and install() then
        // reports that the application cannot be updated in place.
        if (!settings.installation) settings.installation = Installation::ofRunningExecutable();
    }

    // Runs one check on the worker thread. `owner` is only handed to the delegate's callbacks,
    // and only while the updater has not been released (stopping).
    void runSession(const Updater& owner);
    std::optional<foundation::Error> runCheck(const Updater& owner,
                                              const Configuration& configuration);
    std::optional<foundation::Error> install(const Configuration& configuration,
                                             const FeedItem& item);
    // Shows a question through `show` and waits for the answer; absent when the updater stops.
    std::optional<UpdateChoice> ask(
        const std::function<void(std::function<void(UpdateChoice)>)>& show);
    // Calls `callback` with the delegate, unless the updater has been released meanwhile, by the
    // previous callback for instance.
    void notify(const std::function<void(UpdaterDelegate&)>& callback);
    // The user-defaults key that marks `build` as skipped: "<bundle id>.FreshetSkippedBuild.<n>".
    std::string skippedKey(std::uint64_t build) const;
    foundation::UserDefaults& userDefaults() const;

    const foundation::Bundle bundle;
    const std::weak_ptr<UpdaterDelegate> delegate;
    const std::shared_ptr<UserDriver> userDriver;
    UpdaterSettings settings;  // fixed once constructed

    // Guards the session state below. It is not recursive, so user driver and delegate calls are
    // made with it released; they may call back into the updater.
    mutable std::mutex mutex;
    bool started = false;
    bool inProgress = false;
    std::shared_ptr<Reply> pendingReply;
    Flag sessionCancelled;  // set by the user driver's Cancel; one per check
    // Atomic because the worker reads it without the mutex, and fetch() is handed its address. It
    // is set once and not cleared.
    std::atomic<bool> stopping{false};
};

Updater::Updater(foundation::Bundle hostBundle, std::weak_ptr<UpdaterDelegate> delegate,
                 std::shared_ptr<UserDriver> userDriver, UpdaterSettings settings)
    : shared_(std::make_shared<Shared>(std::move(hostBundle), std::move(delegate),
                                       std::move(userDriver), std::move(settings))) {}

// Setting the stop flag and stopping the pending reply under one lock closes a gap with ask():
// either the reply is registered already and is woken here, or ask() sees the flag and does not
// show its question.
Updater::~Updater() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stopping = true;
        if (shared_->pendingReply) shared_->pendingReply->stop();
    }
    if (!worker_.joinable()) return;
    // Released from one of its own callbacks: the thread returns through what it shares.
    if (worker_.get_id() == std::this_thread::get_id()) {
        worker_.detach();
    } else {
        worker_.join();
    }
}

void Updater::start() {
    std::lock_guard lock(shared_->mutex);
    shared_->started = true;
}

bool Updater::isStarted() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->started;
}

bool Updater::sessionInProgress() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->inProgress;
}

// The decision to start is taken under the lock, so two threads calling at once start one check
// between them. The second caller finds a check in progress and only brings its window to the
// front.
void Updater::checkForUpdates() {
    {
        std::lock_guard lock(shared_->mutex);
        if (!shared_->started || shared_->stopping) return;
        if (!shared_->inProgress) {
            shared_->inProgress = true;
            // A fresh flag for each check, so a cancel callback that a driver kept from an earlier
            // check cannot end this one. The worker reads the pointer without the lock, which
            // works because it is set before the thread starts and not replaced while the check
            // runs.
            shared_->sessionCancelled = std::make_shared<std::atomic<bool>>(false);
            // The previous check has reported everything; its thread is only returning.
            if (worker_.joinable()) worker_.join();
            worker_ = std::thread([shared = shared_, this] { shared->runSession(*this); });
            return;
        }
    }
    // Reached with the lock released, so the driver may query the updater from this call.
    if (shared_->userDriver) shared_->userDriver->showUpdateInFocus();
}

// Finding nothing newer and being cancelled are ordinary endings, so neither is shown as an error.
// A cancelled check still reaches abortedCheck(), while a check without a newer item goes straight
// to finishedCycle(), with its error passed along.
void Updater::Shared::runSession(const Updater& owner) {
    auto configuration = readConfiguration(bundle);
    std::optional<foundation::Error> error;
    if (auto* invalid = std::get_if<foundation::Error>(&configuration)) {
        error = *invalid;
    } else {
        error = runCheck(owner, std::get<Configuration>(configuration));
    }

    // ErrorCode{} is 0, which matches none of the enumerators, and stands for a check that ended
    // without an error.
    const auto code = error ? static_cast<ErrorCode>(error->code()) : ErrorCode{};
    const bool failure =
        error && code != ErrorCode::noUpdateFound && code != ErrorCode::installationCancelled;
    if (failure && userDriver && !stopping) userDriver->showUpdateError(*error);
    if (error && code != ErrorCode::noUpdateFound) {
        notify([&](UpdaterDelegate& d) { d.abortedCheck(owner, *error); });
    }
    notify([&](UpdaterDelegate& d) { d.finishedCycle(owner, error ? &*error : nullptr); });
    // Cleared only after the last callback, so a checkForUpdates() made from a callback does not
    // try to join the thread it runs on. This is the thread's last use of the mutex, which lets
    // checkForUpdates() join it while holding the lock.
    std::lock_guard lock(mutex);
    inProgress = false;
}

void Updater::Shared::notify(const std::function<void(UpdaterDelegate&)>& callback) {
    if (stopping) return;
    if (const auto target = delegate.lock()) callback(*target);
}

// Blocks the worker thread. The callback shares ownership of the reply, so a driver that answers
// after the updater is gone writes to a live object that nobody waits on.
std::optional<UpdateChoice> Updater::Shared::ask(
    const std::function<void(std::function<void(UpdateChoice)>)>& show) {
    const auto reply = std::make_shared<Reply>();
    {
        std::lock_guard lock(mutex);
        if (stopping) return std::nullopt;
        pendingReply = reply;
    }
    show([reply](UpdateChoice choice) { reply->answer(choice); });
    const auto choice = reply->wait();
    std::lock_guard lock(mutex);
    pendingReply.reset();
    return choice;
}

std::string Updater::Shared::skippedKey(std::uint64_t build) const {
    return bundle.bundleIdentifier().value_or(FrameworkName) + ".FreshetSkippedBuild." +
           std::to_string(build);
}

foundation::UserDefaults& Updater::Shared::userDefaults() const {
    return settings.userDefaults ? *settings.userDefaults : foundation::UserDefaults::standard();
}

std::optional<foundation::Error> Updater::Shared::runCheck(const Updater& owner,
                                                           const Configuration& configuration) {
    // The local copy keeps the flag alive for the fetch, which receives a plain pointer to it. The
    // driver's cancel callback holds a copy of its own.
    const Flag cancelled = sessionCancelled;
    if (userDriver) userDriver->showUpdateCheckStarted([cancelled] { *cancelled = true; });
    const auto feed = fetch(configuration.feedURL, configuration.allowInsecureLocalhost,
                            {MaxFeedBytes, settings.feedDeadline}, {&stopping, cancelled.get()});
    switch (feed.status) {
        case FetchResult::Status::ok:
            break;
        case FetchResult::Status::cancelled:
            return cancelledError();
        case FetchResult::Status::tooLarge:
            return makeError(ErrorCode::feedTooLarge, "The update feed is larger than 1 MiB.");
        case FetchResult::Status::timedOut:
            return makeError(
                ErrorCode::feedDownloadFailed,
                "The update feed did not arrive within " + seconds(settings.feedDeadline) + ".");
        case FetchResult::Status::transportFailed:
        case FetchResult::Status::httpError:
            return makeError(
                ErrorCode::feedDownloadFailed,
                "The update feed could not be downloaded: " + failureDetail(feed) + ".");
    }

    std::string problem;
    auto items = parseFeed(
        std::string_view(reinterpret_cast<const char*>(feed.body.data()), feed.body.size()),
        problem);
    if (!items) {
        return makeError(ErrorCode::malformedFeed,
                         "The update feed is malformed: " + problem + ".");
    }
    // An archive that would never be downloaded is not an update.
    std::erase_if(items->items, [&](const FeedItem& candidate) {
        // Done before the newest item is picked, so an older item with a permitted address can
        // still be offered: if build 12 has a refused address and build 11 a permitted one, 11 is
        // considered.
        return !isPermittedURL(candidate.archiveURL, configuration.allowInsecureLocalhost);
    });

    std::set<std::string> allowed;
    // If the delegate is gone, the set stays empty and no extra channels are offered.
    notify([&](UpdaterDelegate& d) { allowed = d.channelsToOffer(owner); });
    auto item = newestUpdate(items->items, configuration.currentBuild, allowed);
    // The mark belongs to one build. Skipping 12 leaves 13 with a different key, so 13 is offered
    // as usual.
    const bool skipped = item && userDefaults().boolean(skippedKey(item->version));
    // Only a user driver offers a skipped version again; the user asked for this check.
    if (!item || (skipped && !userDriver)) {
        // The delegate may have released the updater while naming its channels. The cycle then
        // ends as cancelled instead of reporting that nothing was found.
        if (stopping) return cancelledError();
        notify([&](UpdaterDelegate& d) { d.foundNoUpdate(owner); });
        if (userDriver && !stopping) userDriver->showUpdateNotFound(configuration.hostVersion);
        return makeError(ErrorCode::noUpdateFound, "No newer version is available.");
    }
    notify([&](UpdaterDelegate& d) { d.foundUpdate(owner, *item); });
    // With no one to ask, telling the delegate completes the check successfully.
    if (!userDriver) return std::nullopt;

    const auto choice = ask([&](auto reply) {
        if (skipped) {
            userDriver->showSkippedUpdate(*item, configuration.hostVersion, std::move(reply));
        } else {
            userDriver->showUpdateFound(*item, configuration.hostVersion, std::move(reply));
        }
    });
    if (!choice) return cancelledError();
    if (choice == UpdateChoice::skip) userDefaults().setBoolean(true, skippedKey(item->version));
    if (choice == UpdateChoice::install && skipped) {
        // The mark is dropped as soon as the user chooses to install, so if the installation then
        // fails, the next check offers the build as a normal update.
        userDefaults().setBoolean(false, skippedKey(item->version));
    }
    // Later and Skip end the cycle as a found update that was not installed.
    if (choice != UpdateChoice::install) return std::nullopt;
    return install(configuration, *item);
}

// Called only from runCheck() after it has made sure that there is a user driver, so the driver is
// used here without null checks.
std::optional<foundation::Error> Updater::Shared::install(const Configuration& configuration,
                                                          const FeedItem& item) {
    if (!settings.installation) {
        return makeError(ErrorCode::installationFailed,
                         "This copy of the application does not run from an installation "
                         "(<prefix>/bin), so it cannot be updated in place.");
    }
    // Before the download: an installation that cannot be updated says so at once.
    if (auto error = checkUpdatable(*settings.installation)) return error;
    // The download reuses the check's flag. It is reset first, so that a cancel that came too late
    // to stop the feed does not end the download the user has just asked for.
    const Flag cancelled = sessionCancelled;
    *cancelled = false;
    userDriver->showDownloadStarted([cancelled] { *cancelled = true; });
    // The time grows with the size given in the feed. With the default settings, 64 MiB at 64 KiB
    // per second takes 1024 seconds, and the 30-second allowance makes it 1054.
    const auto deadline =
        settings.archiveDeadlineAllowance +
        std::chrono::milliseconds(item.archiveSize * 1000 / settings.minimumArchiveBytesPerSecond);
    const auto archive =
        fetch(item.archiveURL, configuration.allowInsecureLocalhost, {item.archiveSize, deadline},
              {&stopping, cancelled.get()}, [&](std::size_t received) {
                  userDriver->showDownloadProgress(received, item.archiveSize);
              });
    switch (archive.status) {
        case FetchResult::Status::ok:
            break;
        case FetchResult::Status::cancelled:
            return cancelledError();
        case FetchResult::Status::tooLarge:
            return makeError(ErrorCode::archiveDownloadFailed,
                             "The update archive is larger than the feed says.");
        case FetchResult::Status::timedOut:
            return makeError(ErrorCode::archiveDownloadFailed,
                             "The update archive did not arrive within " + seconds(deadline) + ".");
        case FetchResult::Status::transportFailed:
        case FetchResult::Status::httpError:
            return makeError(
                ErrorCode::archiveDownloadFailed,
                "The update archive could not be downloaded: " + failureDetail(archive) + ".");
    }
    // The fetch limit catches an archive that is too long; this catches one that ended early,
    // which would otherwise be reported as a bad signature.
    if (archive.body.size() != item.archiveSize) {
        return makeError(ErrorCode::archiveDownloadFailed,
                         "The update archive is smaller than the feed says.");
    }

    foundation::ensureSodiumInitialized();
    // The signature covers the whole archive, and nothing is unpacked or written beside the
    // installation until it has been verified.
    if (crypto_sign_verify_detached(item.signature.data(), archive.body.data(), archive.body.size(),
                                    configuration.publicKey.data()) != 0) {
        return makeError(ErrorCode::invalidSignature,
                         "The update archive's signature is not valid; it was not installed.");
    }

    const auto staged =
        stageArchive(*settings.installation, archive.body, item.version, settings.extractionLimits);
    if (const auto* error = std::get_if<foundation::Error>(&staged)) return *error;
    const auto& directory = std::get<std::filesystem::path>(staged);

    const auto choice = ask([&](auto reply) { userDriver->showReadyToInstall(std::move(reply)); });
    // An absent choice, from an updater being released, also differs from install, so that case
    // removes the staged directory too. Choosing later here ends the cycle as cancelled, unlike
    // choosing later when the update was first offered.
    if (choice != UpdateChoice::install) {
        std::error_code ignored;
        std::filesystem::remove_all(directory, ignored);
        return cancelledError();
    }
    // The host is told to quit only after the swap and relaunch succeeded; on an error it keeps
    // running and the error is shown.
    if (auto error = swapAndRelaunch(*settings.installation, directory)) return error;
    userDriver->terminateForRelaunch();
    return std::nullopt;
}

}  // namespace tavrin::updater
