/*
 * Answers the part of GitHub's REST API that deals with repositories from State objects held in
 * memory, so tests can run a client against it over real HTTP. A request first passes the wrapper
 * that install() puts around its handler, which takes the lock, judges the token, plays a one-time
 * answer if one fits and looks up the repository. The handler then works on that State alone, so a
 * branch or pull request made by one call is there for the next. Files live in snapshots keyed by
 * commit sha and branches map names to those shas, so a read goes from branch to commit to path.
 */
#include <glib.h>

#include <algorithm>
#include <cctype>

#include "fakes/fake_github_repos.h"
#include "fakes/fake_github_repos_internal.h"

namespace kelvo::test {

namespace {

using namespace fake_github_detail;
using nlohmann::json;

// GitHub's contents API breaks its Base64 every 60 characters and ends with a line break.
std::string broken_base64(const std::string& bytes) {
    // GLib returns a newly allocated string that the caller must free, so it is copied into a
    // std::string before g_free.
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    std::string flat(encoded);
    g_free(encoded);
    std::string out;
    // 100 bytes encode to 136 characters and come out as lines of 60, 60 and 16, each with its
    // line break. An empty file gives an empty string with no line break.
    for (std::size_t at = 0; at < flat.size(); at += 60) {
        out += flat.substr(at, 60) + "\n";
    }
    return out;
}

// The characters are checked here because g_base64_decode skips the ones it doesn't know and never
// reports an error. Line breaks are let through so that text in the form broken_base64 produces
// can be sent back.
std::optional<std::string> decode_base64(const std::string& text) {
    for (const char c : text) {
        // std::isalnum is undefined for negative values, which a plain char can hold for bytes
        // above 127, hence the cast.
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/' && c != '=' &&
            c != '\n') {
            return std::nullopt;
        }
    }
    gsize size = 0;
    guchar* bytes = g_base64_decode(text.c_str(), &size);
    // The length comes from the decoder and not from a terminating zero, so binary content with
    // zero bytes inside stays whole.
    std::string out(reinterpret_cast<const char*>(bytes), size);
    g_free(bytes);
    return out;
}

// A handler has to return after calling this: a second call would replace the status and body set
// by the first.
void answer(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json; charset=utf-8");
}

// GitHub's usual error shape. The refusal of a duplicate pull request calls answer() itself
// because it adds an "errors" list.
void message(httplib::Response& res, int status, const std::string& text) {
    answer(res, status,
           json{{"message", text}, {"documentation_url", "https://docs.github.com/rest"}});
}

}  // namespace

// Has to run before the server starts listening. The handlers keep a pointer to this object, so it
// must live for as long as requests can arrive.
void FakeGitHubRepos::install() {
    auto& server = m_server.routes();
    using Handler = std::function<void(State&, const httplib::Request&, httplib::Response&)>;

    // Every route: the token check, a one-time answer a test asked for, then the repository.
    const auto route = [this](const std::string& method, const Handler& handler) {
        // The method and handler are captured by value because the arguments of route are gone by
        // the time a request comes in.
        return [this, method, handler](const httplib::Request& req, httplib::Response& res) {
            // Held until the handler returns, so handlers read and change State without locking,
            // and requests are answered one after another. The token check runs under this lock
            // too.
            std::lock_guard lock(m_mutex);
            const auto authorization = req.get_header_value("Authorization");
            const std::string bearer = "Bearer ";
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test. "Bearer abc" passes "abc" to the check, while "token abc" gets a 401. With no
            // check set, the prefix is enough.
            if (authorization.rfind(bearer, 0) != 0 ||
                (m_token_check && !m_token_check(authorization.substr(bearer.size())))) {
                message(res, 401, "Bad credentials");
                return;
            }
            // The first entry that fits is used, so several answers for one call are played in the
            // order they are stored. req.path has no query string, so an injected path must be
            // given without one.
            const auto injected = std::ranges::find_if(m_injected, [&](const Injected& i) {
                return i.method == method && i.path == req.path;
            });
            // This comes before the repository is looked up, so a test can inject an answer for a
            // repository that doesn't exist here.
            if (injected != m_injected.end()) {
                res.status = injected->status;
                res.set_content(injected->body, "application/json; charset=utf-8");
                // Erased last because the status and body are read through this iterator, and the
                // next identical request must reach the real handler.
                m_injected.erase(injected);
                return;
            }
            // Groups 1 and 2 are the owner and the name in each route. Handlers get a reference,
            // so an unknown repository has to be turned away here.
            auto* repo = find(req.matches[1], req.matches[2]);
            if (!repo) {
                message(res, 404, "Not Found");
                return;
            }
            handler(*repo, req, res);
        };
    };
    // Takes up capture groups 1 and 2, so whatever a longer route captures starts at matches[3].
    // Another group added here would shift that number in the handlers.
    const std::string repo_path = R"(/repos/([^/]+)/([^/]+))";

    server.Get(repo_path,
               route("GET", [this](State& repo, const httplib::Request&, httplib::Response& res) {
                   // A body set by a test replaces the whole answer, not single fields, and is
                   // still sent with status 200.
                   if (repo.repo_answer) {
                       answer(res, 200, *repo.repo_answer);
                       return;
                   }
                   // Built from the current State at each request, except pushed_at, which is a
                   // constant and doesn't move when a commit is added.
                   answer(res, 200,
                          json{{"id", repo.repo.id},
                               {"name", repo.repo.name},
                               {"full_name", repo.repo.owner + "/" + repo.repo.name},
                               {"owner", {{"login", repo.repo.owner}}},
                               {"private", repo.repo.is_private},
                               {"pushed_at", "2026-12-01T10:00:00Z"},
                               {"default_branch", repo.repo.default_branch},
                               {"html_url", m_web + "/" + repo.repo.owner + "/" + repo.repo.name}});
               }));

    // The last group is (.+) and not [^/]+ so that a branch name with slashes, such as
    // feature/login, arrives in one piece.
    server.Get(
        repo_path + "/commits/(.+)",
        route("GET", [](State& repo, const httplib::Request& req, httplib::Response& res) {
            // The text is looked up among branch names only, so a commit's sha is not resolved. An
            // unknown name gives 422 here, while the ref route below gives 404 for the same
            // branch.
            const auto head = repo.branches.find(req.matches[3]);
            if (head == repo.branches.end()) {
                message(res, 422, "No commit found for SHA: " + std::string(req.matches[3]));
                return;
            }
            answer(res, 200, json{{"sha", head->second}, {"commit", {{"message", "a change"}}}});
        }));

    server.Get(repo_path + "/git/ref/heads/(.+)",
               route("GET", [](State& repo, const httplib::Request& req, httplib::Response& res) {
                   const auto head = repo.branches.find(req.matches[3]);
                   if (head == repo.branches.end()) {
                       message(res, 404, "Not Found");
                       return;
                   }
                   // Branches are stored without their prefix, so it is put back for the answer:
                   // "topic" is reported as "refs/heads/topic".
                   answer(res, 200,
                          json{{"ref", "refs/heads/" + head->first},
                               {"object", {{"sha", head->second}, {"type", "commit"}}}});
               }));

    server.Post(
        repo_path + "/git/refs",
        route("POST", [](State& repo, const httplib::Request& req, httplib::Response& res) {
            // With exceptions switched off, malformed JSON comes back as a discarded value. That
            // is not an object, so the shape check below refuses it along with lists and plain
            // numbers.
            const auto body = json::parse(req.body, nullptr, false);
            const std::string prefix = "refs/heads/";
            // value() throws on anything but an object, so is_object() must be asked first. A
            // missing key yields null, which fails is_string() just as a wrong type does.
            if (!body.is_object() || !body.value("ref", json()).is_string() ||
                !body.value("sha", json()).is_string()) {
                message(res, 422, "Invalid request.");
                return;
            }
            const auto ref = body["ref"].get<std::string>();
            const auto sha = body["sha"].get<std::string>();
            // Only branches can be created, and only at a commit that is already known. This keeps
            // each new head a key of repo.commits, which the contents routes depend on.
            if (ref.rfind(prefix, 0) != 0 || !repo.commits.contains(sha)) {
                message(res, 422, "Object does not exist");
                return;
            }
            // "refs/heads/topic" is stored as "topic", the form in which the other routes look
            // branches up.
            const auto branch = ref.substr(prefix.size());
            // Creating never moves an existing branch; that takes the PATCH route.
            if (repo.branches.contains(branch)) {
                message(res, 422, "Reference already exists");
                return;
            }
            repo.branches[branch] = sha;
            answer(res, 201, json{{"ref", ref}, {"object", {{"sha", sha}, {"type", "commit"}}}});
        }));

    server.Patch(
        repo_path + "/git/refs/heads/(.+)",
        route("PATCH", [](State& repo, const httplib::Request& req, httplib::Response& res) {
            const auto body = json::parse(req.body, nullptr, false);
            const std::string branch = req.matches[3];
            // Asked before the body is judged, so an unknown branch is reported as such even when
            // the body is malformed.
            if (!repo.branches.contains(branch)) {
                message(res, 422, "Reference does not exist");
                return;
            }
            // No ancestry is worked out: the move passes when the sha is a known commit and force
            // is true, and a missing force counts as false. The string check must stay in front of
            // body["sha"], since reading an absent key of a const object is undefined.
            if (!body.is_object() || !body.value("sha", json()).is_string() ||
                !repo.commits.contains(body["sha"].get<std::string>()) ||
                body.value("force", false) != true) {
                message(res, 422, "Update is not a fast forward");
                return;
            }
            repo.branches[branch] = body["sha"].get<std::string>();
            answer(res, 200,
                   json{{"ref", "refs/heads/" + branch},
                        {"object", {{"sha", repo.branches[branch]}}}});
        }));

    server.Delete(
        repo_path + "/git/refs/heads/(.+)",
        route("DELETE", [](State& repo, const httplib::Request& req, httplib::Response& res) {
            // erase() returns how many entries went, so 0 means there was no such branch. Only the
            // name is removed here; the commit and any pull request that mentions the branch stay.
            if (repo.branches.erase(req.matches[3]) == 0) {
                message(res, 422, "Reference does not exist");
                return;
            }
            res.status = 204;
        }));

    server.Get(repo_path + "/contents/(.+)",
               route("GET", [](State& repo, const httplib::Request& req, httplib::Response& res) {
                   // The ref parameter is taken as a plain branch name. Without it the default
                   // branch is read, as on GitHub.
                   const auto branch =
                       req.has_param("ref") ? req.get_param_value("ref") : repo.repo.default_branch;
                   const auto head = repo.branches.find(branch);
                   if (head == repo.branches.end()) {
                       message(res, 404, "No commit found for the ref " + branch);
                       return;
                   }
                   // at() throws for an unknown commit, so each branch head must have a snapshot
                   // in repo.commits. The two refs routes keep to this by refusing unknown shas.
                   const auto& files = repo.commits.at(head->second);
                   const std::string path = req.matches[3];
                   const auto found = files.find(path);
                   if (found == files.end()) {
                       message(res, 404, "Not Found");
                       return;
                   }
                   // The sha is what a later PUT must send back to replace the file. It hashes
                   // "blob " plus the content, without the length that git puts in, so it can't be
                   // compared with an id computed by git. The size counts the raw bytes, not the
                   // Base64 text.
                   answer(res, 200,
                          json{{"type", "file"},
                               {"encoding", "base64"},
                               {"path", path},
                               {"sha", sha1("blob " + found->second)},
                               {"size", found->second.size()},
                               {"content", broken_base64(found->second)}});
               }));

    // Creates or replaces one file as a commit of its own. The refusals come in a fixed order:
    // request shape, Base64, branch, protection, workflow permission, then the file's sha. Nothing
    // is changed until all of them have passed.
    server.Put(
        repo_path + "/contents/(.+)",
        route("PUT", [this](State& repo, const httplib::Request& req, httplib::Response& res) {
            const auto body = json::parse(req.body, nullptr, false);
            const std::string path = req.matches[3];
            if (!body.is_object() || !body.value("message", json()).is_string() ||
                !body.value("content", json()).is_string()) {
                message(res, 422, "Invalid request.\n\n\"content\" wasn't supplied.");
                return;
            }
            // Decoded before the branch is looked at, so bad Base64 is reported even when the
            // branch is unknown too. An empty string is valid and makes an empty file.
            const auto content = decode_base64(body["content"].get<std::string>());
            if (!content) {
                message(res, 422, "content is not valid Base64");
                return;
            }
            const auto branch = body.value("branch", repo.repo.default_branch);
            const auto head = repo.branches.find(branch);
            if (head == repo.branches.end()) {
                message(res, 422, "Branch " + branch + " not found");
                return;
            }
            // Protection depends on the branch alone, so it refuses new files and changes alike. A
            // client then has to write to another branch and open a pull request.
            if (repo.protected_branches.contains(branch)) {
                message(res, 409,
                        "Repository rule violations found\n\nChanges must be made through a pull "
                        "request.\n\n");
                return;
            }
            // Plays a token without the workflow scope. Only paths that begin with the folder are
            // refused, so the same token can still write a README.
            if (repo.refuse_workflow && path.rfind(".github/workflows/", 0) == 0) {
                message(res, 403,
                        "refusing to allow an OAuth App to create or update workflow `" + path +
                            "` without `workflow` scope");
                return;
            }
            // A copy on purpose: the old commit's snapshot must stay as it was, because other
            // branches may point at the same commit.
            auto files = repo.commits.at(head->second);
            const auto existing = files.find(path);
            // Replacing a file takes the sha of its current content, which shows the client has
            // seen the latest state. For a new path no sha is needed, and one that is sent is not
            // looked at.
            if (existing != files.end()) {
                if (!body.contains("sha")) {
                    message(res, 422, "Invalid request.\n\n\"sha\" wasn't supplied.");
                    return;
                }
                // A JSON value of another type compares unequal to a string, so a sha sent as null
                // or a number ends in this 409 too.
                if (body["sha"] != sha1("blob " + existing->second)) {
                    message(res, 409, branch + " does not match " + body["sha"].dump());
                    return;
                }
            }
            // Worked out before files is moved into new_commit, because the comparison needs both
            // iterators to belong to files.
            const bool created = existing == files.end();
            files[path] = *content;
            const auto sha = new_commit(repo, branch, std::move(files));
            // A new path answers 201 and a replaced one 200. The content sha here equals the one a
            // GET would give for the same bytes, so a client can use it for its next update.
            answer(res, created ? 201 : 200,
                   json{{"content", {{"path", path}, {"sha", sha1("blob " + *content)}}},
                        {"commit", {{"sha", sha}, {"message", body["message"]}}}});
        }));

    // Shared by the create, list and single read routes so that they describe a pull request
    // alike. Those handlers capture it by value, since this local is gone once install() returns.
    // The label has the "owner:branch" form that the list's head filter compares with.
    const auto pull_json = [this](const State& repo, const Pull& pull) {
        return json{{"number", pull.number},
                    {"state", pull.state},
                    {"merged", pull.merged},
                    {"title", pull.title},
                    {"head", {{"ref", pull.head}, {"label", repo.repo.owner + ":" + pull.head}}},
                    {"base", {{"ref", pull.base}}},
                    {"html_url", m_web + "/" + repo.repo.owner + "/" + repo.repo.name + "/pull/" +
                                     std::to_string(pull.number)}};
    };

    server.Post(
        repo_path + "/pulls", route("POST", [pull_json](State& repo, const httplib::Request& req,
                                                        httplib::Response& res) {
            const auto body = json::parse(req.body, nullptr, false);
            if (!body.is_object() || !body.value("head", json()).is_string() ||
                !body.value("base", json()).is_string()) {
                message(res, 422, "Validation Failed");
                return;
            }
            // The title and the body may be left out and become empty strings; head and base were
            // checked above.
            Pull pull;
            pull.head = body["head"];
            pull.base = body["base"];
            pull.title = body.value("title", "");
            pull.body = body.value("body", "");
            // Both names are looked up as plain branches of this repository.
            if (!repo.branches.contains(pull.head) || !repo.branches.contains(pull.base)) {
                message(res, 422, "Validation Failed");
                return;
            }
            // Only an open pull request with the same head and base stands in the way. Once it is
            // closed or merged, the same pair can be proposed again.
            for (const auto& open : repo.pulls) {
                if (open.state == "open" && open.head == pull.head && open.base == pull.base) {
                    answer(res, 422,
                           json{{"message", "Validation Failed"},
                                {"errors",
                                 {{{"resource", "PullRequest"},
                                   {"code", "custom"},
                                   {"message", "A pull request already exists for " +
                                                   repo.repo.owner + ":" + pull.head + "."}}}}});
                    return;
                }
            }
            // Numbers start at 1 and follow the position: the third pull request gets number 3 and
            // sits at index 2. The routes that take a number rely on this, so entries must not be
            // removed or reordered.
            pull.number = repo.pulls.size() + 1;
            repo.pulls.push_back(pull);
            answer(res, 201, pull_json(repo, pull));
        }));

    server.Get(
        repo_path + "/pulls",
        route("GET", [pull_json](State& repo, const httplib::Request& req, httplib::Response& res) {
            // Without a state only open pull requests are listed, as on GitHub; "all" switches the
            // state filter off below.
            const auto state = req.has_param("state") ? req.get_param_value("state") : "open";
            const auto head = req.get_param_value("head");
            json list = json::array();
            for (const auto& pull : repo.pulls) {
                // A missing head parameter reads as an empty string and lets each one through.
                // Otherwise the whole "owner:branch" text must match, ignoring case: "Octo:Topic"
                // finds branch topic of owner octo, but "topic" alone finds nothing.
                const bool head_matches =
                    head.empty() || lower(head) == lower(repo.repo.owner + ":" + pull.head);
                if ((state == "all" || pull.state == state) && head_matches) {
                    list.push_back(pull_json(repo, pull));
                }
            }
            answer(res, 200, list);
        }));

    server.Get(
        repo_path + R"(/pulls/(\d+))",
        route("GET", [pull_json](State& repo, const httplib::Request& req, httplib::Response& res) {
            const auto number = std::stoull(req.matches[3]);
            // Zero must be refused before the subtraction below, where it would wrap round to a
            // huge index. With two pull requests, 1 and 2 are found and 3 gives a 404.
            if (number == 0 || number > repo.pulls.size()) {
                message(res, 404, "Not Found");
                return;
            }
            answer(res, 200, pull_json(repo, repo.pulls[number - 1]));
        }));

    server.Put(
        repo_path + R"(/pulls/(\d+)/merge)",
        route("PUT", [this](State& repo, const httplib::Request& req, httplib::Response& res) {
            const auto number = std::stoull(req.matches[3]);
            if (number == 0 || number > repo.pulls.size()) {
                message(res, 404, "Not Found");
                return;
            }
            // A reference and not a copy, so that merge_locked works on the stored pull request.
            auto& pull = repo.pulls[number - 1];
            // The body is optional: an empty or malformed one falls back to an ordinary merge
            // commit, as does an object without merge_method.
            const auto body = json::parse(req.body, nullptr, false);
            const auto method = body.is_object() ? body.value("merge_method", std::string("merge"))
                                                 : std::string("merge");
            // The state is judged first, so a second merge of the same pull request gets this
            // answer whatever method it names.
            if (pull.state != "open") {
                message(res, 405, "Pull Request is not mergeable");
                return;
            }
            if (!repo.merge_methods.contains(method)) {
                // Supplies only the wording; repo.merge_methods decides what is allowed. A method
                // outside this table, such as "octopus", is answered with "Invalid merge method".
                static const std::map<std::string, std::string> refusals = {
                    {"squash", "Squash merges are not allowed on this repository."},
                    {"merge", "Merge commits are not allowed on this repository."},
                    {"rebase", "Rebase merges are not allowed on this repository."},
                };
                message(res, 405,
                        refusals.contains(method) ? refusals.at(method) : "Invalid merge method");
                return;
            }
            // Comes after the method check, so a client that picks a forbidden method hears about
            // that first and about the missing review on its next try.
            if (repo.reviews_required) {
                message(res, 405,
                        "At least 1 approving review is required by reviewers with write access.");
                return;
            }
            // Called with m_mutex already held by the route wrapper. The base branch's head is
            // read after it returns, so the sha in the answer is the one the merge left there.
            merge_locked(repo, pull, method);
            answer(res, 200,
                   json{{"merged", true},
                        {"message", "Pull Request successfully merged"},
                        {"sha", repo.branches.at(pull.base)}});
        }));

    // The workflow's file name becomes matches[3], after the owner and the repository.
    const std::string workflow_path = repo_path + "/actions/workflows/([^/]+)";
    // A workflow exists only if the ref is a branch, the name is the expected one and the branch's
    // latest commit contains the file. Until that file is committed both workflow routes answer
    // 404. The first test must stay first, since it keeps the end iterator from being read.
    const auto knows_workflow = [](const State& repo, const std::string& ref,
                                   const std::string& workflow) {
        const auto head = repo.branches.find(ref);
        return head != repo.branches.end() && workflow == "kelvopost.yml" &&
               repo.commits.at(head->second).contains(workflow_file);
    };

    server.Get(
        workflow_path + "/runs",
        route("GET", [this, knows_workflow](State& repo, const httplib::Request& req,
                                            httplib::Response& res) {
            // Listing looks for the file on the default branch, whereas a dispatch looks on the
            // ref it was given.
            if (!knows_workflow(repo, repo.repo.default_branch, req.matches[3])) {
                message(res, 404, "Not Found");
                return;
            }
            const auto per_page =
                req.has_param("per_page") ? std::stoull(req.get_param_value("per_page")) : 30;
            json list = json::array();
            for (const auto& run : repo.runs) {
                // Tested before a run is added, so per_page=0 gives an empty list. With five runs
                // and per_page=2 the list holds the first two stored, while total_count still says
                // 5.
                if (list.size() == per_page) {
                    break;
                }
                // The conclusion is JSON null for as long as the run has none, so a client has to
                // look at the status first.
                list.push_back(json{{"id", run.id},
                                    {"status", run.status},
                                    {"conclusion", run.conclusion ? json(*run.conclusion) : json()},
                                    {"html_url", run_url(repo.repo.owner, repo.repo.name, run.id)},
                                    {"head_sha", run.head_sha},
                                    {"event", run.event}});
            }
            answer(res, 200, json{{"total_count", repo.runs.size()}, {"workflow_runs", list}});
        }));

    server.Post(workflow_path + "/dispatches",
                route("POST", [this, knows_workflow](State& repo, const httplib::Request& req,
                                                     httplib::Response& res) {
                    const auto body = json::parse(req.body, nullptr, false);
                    if (!body.is_object() || !body.value("ref", json()).is_string()) {
                        message(res, 422, "Invalid request.\n\n\"ref\" wasn't supplied.");
                        return;
                    }
                    const auto ref = body["ref"].get<std::string>();
                    if (!knows_workflow(repo, ref, req.matches[3])) {
                        message(res, 404, "Not Found");
                        return;
                    }
                    // Noted before the run is queued, so a test also sees a dispatch that is then
                    // refused for lacking the trigger.
                    repo.dispatches.push_back(ref);
                    if (!queue_run(repo, "workflow_dispatch", ref)) {
                        message(res, 422, "Workflow does not have 'workflow_dispatch' trigger");
                        return;
                    }
                    // There is no body, so the caller learns no run id from this answer.
                    res.status = 204;
                }));
}

}  // namespace kelvo::test
