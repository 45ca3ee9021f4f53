/*
 * Serves the web page, its static files and a JSON API on the loopback interface. A request first
 * passes screen(), which checks host and token, and then reaches a route from addRoutes(). Routes
 * made with api() return JSON or throw, and the wrapper turns both into responses, while
 * eventStream() keeps its connection open and sends news as it comes. Handlers check the shape of
 * a body before they enter library_.update(), where existence checks and changes happen together.
 * bind() has to come before run(), because screen() compares the Host header with the port that
 * bind() stores.
 */
#include "ApiServer.hpp"

#include "ApiError.hpp"
#include "ModelChoice.hpp"
#include "Utf8.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <thread>

namespace ostrel::core {

namespace {

using httplib::Request;
using httplib::Response;
using nlohmann::json;

// 1,048,576 bytes. The constructor gives this limit to the transport, and api() checks it again on
// the body that arrived.
constexpr std::size_t maxBodyBytes = 1 << 20;
const std::string tooLargeMessage = "The request body is too large.";
constexpr std::size_t maxPathLength = 4096;

// The interface languages the shell knows, in their canonical spelling.
constexpr std::array<const char*, 11> languages{"en", "de",    "fr",      "es",      "it", "ja",
                                                "ko", "pt-BR", "zh-Hans", "zh-Hant", "el"};

// Returns the listed spelling whatever the case of the input, so "PT-br" gives "pt-BR". The whole
// code has to match: "de-AT" is unknown although "de" is listed. An empty code is valid and comes
// back empty; nullopt means unknown.
std::optional<std::string> canonicalLanguage(const std::string& code) {
    if (code.empty()) {
        return code;
    }
    for (const char* known : languages) {
        const std::string_view candidate(known);
        if (std::ranges::equal(candidate, code,
                               [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
            return std::string(candidate);
        }
    }
    return std::nullopt;
}

// The false argument turns parse exceptions off, so bad syntax arrives as a discarded value and
// becomes a 400 here. Arrays and bare values are refused too, which lets callers use find() and
// contains() on the result as on an object.
json parseBody(const Request& request) {
    auto body = json::parse(request.body, nullptr, false);
    if (body.is_discarded()) {
        throw ApiError::badRequest("The request body is not valid JSON.");
    }
    if (!body.is_object()) {
        throw ApiError::badRequest("The request body must be a JSON object.");
    }
    return body;
}

// The result refers into body and holds only as long as body does; a caller that needs the text
// for longer copies it. A missing member and one of another type, null included, give the same
// 400.
const std::string& stringMember(const json& body, const char* name) {
    const auto member = body.find(name);
    if (member == body.end() || !member->is_string()) {
        throw ApiError::badRequest(std::string("\"") + name + "\" must be a string.");
    }
    return member->get_ref<const std::string&>();
}

void setSecurityHeaders(Response& response) {
    response.set_header("X-Content-Type-Options", "nosniff");
    // The page's address carries the token until the page removes it; never hand it on.
    response.set_header("Referrer-Policy", "no-referrer");
    // Only files from this server count as scripts and styles, so inline script or style blocks in
    // a page would not run or apply. Images may also be data: addresses.
    response.set_header("Content-Security-Policy",
                        "default-src 'self'; img-src 'self' data:; style-src 'self'; script-src 'self'; "
                        "connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'");
    response.set_header("Cache-Control", "no-store");
}

void sendError(Response& response, int status, const std::string& message) {
    response.status = status;
    response.set_content(errorBody(message), "application/json");
}

// The slash matters: "/api" and "/api/x" belong to the API, "/apiary" does not. The answer decides
// whether screen() asks for a token and whether an error is sent as JSON or plain text, and the
// static route in addRoutes() draws the same border in its pattern.
bool isApi(const std::string& path) {
    return path == "/api" || path.starts_with("/api/");
}

} // namespace

// The hooks and routes capture this, so the object must stay where it is for as long as the server
// can call them.
ApiServer::ApiServer(Library& library, Assistant& assistant, ProviderKeys& keys, const ProviderRoots& roots,
                     ShellChannel& channel, const TokenCheck& token, const StaticFiles& files,
                     std::string version)
    : library_(library), assistant_(assistant), keys_(keys), roots_(roots), channel_(channel), token_(token),
      files_(files), version_(std::move(version)), server_(maxBodyBytes) {
    server_.set_pre_routing_handler(
        [this](const Request& request, Response& response) { return screen(request, response); });
    // Fills in errors that have no body yet, such as an address without a route or a static file
    // that was not found. A body written by sendError() or page() is left as it is.
    server_.setErrorHandler([](const Request& request, Response& response) {
        if (!response.body.empty()) {
            return;
        }
        const std::string message =
            response.status == 404   ? "There is no " + request.method + " " + Utf8::valid(request.path) + "."
            : response.status == 413 ? tooLargeMessage
                                     : "HTTP " + std::to_string(response.status);
        if (isApi(request.path)) {
            response.set_content(errorBody(message), "application/json");
        } else {
            response.set_content(message + "\n", "text/plain; charset=utf-8");
        }
    });
    // Catches what api() does not translate, and whatever is thrown by routes registered without
    // api(). The details go to the shell's log, while the client gets a fixed sentence.
    server_.set_exception_handler([this](const Request&, Response& response, std::exception_ptr exception) {
        try {
            std::rethrow_exception(exception);
        } catch (const std::exception& error) {
            channel_.log(std::string("a request failed: ") + error.what());
        } catch (...) {
            channel_.log("a request failed");
        }
        sendError(response, 500, "The core failed to handle this request.");
    });
    addRoutes();
}

// Port 0 asks for any free port. A wanted port that cannot be bound is not fatal: the second
// attempt takes a free one, so callers must use the returned number, not the one they passed. It
// throws only when that attempt fails as well.
int ApiServer::bind(int port) {
    auto bound = port != 0 ? server_.bindLoopback(port) : std::nullopt;
    if (!bound) {
        if (port != 0) {
            channel_.log("port " + std::to_string(port) + " is taken; using another one");
        }
        bound = server_.bindLoopback(0);
    }
    if (!bound) {
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port_ = *bound;
    return port_;
}

void ApiServer::run() {
    server_.listen_after_bind();
}

// Polls once a millisecond and returns only after run() has begun to listen, so run() has to be on
// another thread.
void ApiServer::waitUntilRunning() const {
    // stop() does nothing to a server that has not begun to listen, so let it begin first.
    while (!server_.is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void ApiServer::stop() {
    // Event streams wait for news; they must end before the server can.
    assistant_.events().closeAll();
    server_.stop();
}

// Handled ends the request with the response set here; Unhandled lets routing go on. The headers
// are set first so that refusals carry them too.
httplib::Server::HandlerResponse ApiServer::screen(const Request& request, Response& response) {
    setSecurityHeaders(response);
    // Two Host lines make the request's target ambiguous; HTTP/1.1 requires refusing it.
    if (request.get_header_value_count("Host") > 1) {
        sendError(response, 400, "The request names its host more than once.");
        response.set_header("Connection", "close");
        return httplib::Server::HandlerResponse::Handled;
    }
    // A page from another site that resolves its own host name to 127.0.0.1 must not reach us.
    const std::string host = request.get_header_value("Host");
    // The port is part of the comparison: with port 8080, "localhost:8080" passes, while
    // "localhost" alone or another port gets a 403. A missing Host header reads as empty and is
    // refused as well.
    const std::string suffix = ":" + std::to_string(port_);
    if (host != "127.0.0.1" + suffix && host != "localhost" + suffix) {
        sendError(response, 403, "Unexpected host.");
        return httplib::Server::HandlerResponse::Handled;
    }
    // Only API paths need the header. Pages and static files are served without it, since a
    // browser opening an address does not send it.
    if (isApi(request.path) && !token_.acceptsAuthorization(request.get_header_value("Authorization"))) {
        response.set_header("WWW-Authenticate", "Bearer");
        sendError(response, 401, "Missing or wrong token.");
        return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
}

// Registers a handler that returns its answer as JSON and reports refusals by throwing. An
// ApiError keeps its own status and a StoreError becomes 507; other exceptions pass through to the
// server's exception handler. A method name other than GET, POST, PUT or PATCH is registered as
// DELETE.
void ApiServer::api(const char* method, const char* pattern, JsonHandler handler) {
    auto wrapped = [this, handler = std::move(handler)](const Request& request, Response& response) {
        try {
            // Identifiers come from the address and are quoted in answers, which must be valid UTF-8.
            for (std::size_t i = 1; i < request.matches.size(); ++i) {
                // Match 0 is the whole path, so the captured identifiers start at 1.
                if (!Utf8::decode(request.matches[i].str())) {
                    throw ApiError::badRequest("The address holds text that is not valid UTF-8.");
                }
            }
            // The transport bounds what it reads; this holds the limit exactly, whatever the framing.
            if (request.body.size() > maxBodyBytes) {
                throw ApiError(413, tooLargeMessage);
            }
            const json result = handler(request, response);
            // Handlers set 204 themselves and return an empty json only to satisfy the return
            // type; without this return it would be sent as the text "null".
            if (response.status == 204) {
                return;
            }
            // With the replace handler, a stored string that is not valid UTF-8 still gives a
            // response, where the default would throw.
            response.set_content(result.dump(-1, ' ', false, json::error_handler_t::replace),
                                 "application/json");
        } catch (const ApiError& error) {
            sendError(response, error.status(), error.what());
        } catch (const StoreError& error) {
            sendError(response, 507, error.what());
        }
    };
    const std::string verb = method;
    if (verb == "GET") {
        server_.Get(pattern, wrapped);
    } else if (verb == "POST") {
        server_.Post(pattern, wrapped);
    } else if (verb == "PUT") {
        server_.Put(pattern, wrapped);
    } else if (verb == "PATCH") {
        server_.Patch(pattern, wrapped);
    } else {
        server_.Delete(pattern, wrapped);
    }
}

// The lambda keeps the file pointer, not a copy of the name, so callers must pass text that
// outlives the server, as string literals do. The file is looked up anew for each request.
void ApiServer::page(const char* path, const char* file) {
    server_.Get(path, [this, file](const Request& request, Response& response) {
        // The shell opens the page with "?token="; a wrong one is refused. Without one the page is still
        // served: it holds nothing secret and uses the token it kept for its tab (see core/README.md).
        if (request.has_param("token") && !token_.matches(request.get_param_value("token"))) {
            response.status = 401;
            response.set_content("This address has a wrong or expired token. Open Code again.\n",
                                 "text/plain; charset=utf-8");
            return;
        }
        auto page = files_.find(std::string("/") + file);
        if (!page) {
            response.status = 503;
            response.set_content("The web UI is missing from " + files_.root().string() + ".\n",
                                 "text/plain; charset=utf-8");
            return;
        }
        response.set_content(std::move(page->contents), page->mimeType);
    });
}

// Routes are tried in the order of registration, so "/settings" has to stand before the pattern
// for static files at the end, which would match it too.
void ApiServer::addRoutes() {
    api("GET", "/api/health", [this](const Request&, Response&) {
        return json{{"status", "ok"}, {"name", "ostrel-code-core"}, {"version", version_}};
    });

    api("GET", "/api/projects", [this](const Request&, Response&) {
        return library_.read([](const LibraryState& state) { return json(state.projects); });
    });
    api("POST", "/api/projects", [this](const Request& request, Response& response) {
        return addProject(parseBody(request), response);
    });
    api("DELETE", R"(/api/projects/([^/]+))", [this](const Request& request, Response& response) {
        const std::string id = request.matches[1];
        // The project and its conversations go in one update, so no conversation is left pointing
        // to a missing project. The check stands before both erasures, so an unknown id changes
        // nothing.
        library_.update([&](LibraryState& state) {
            if (!state.project(id)) {
                throw ApiError::notFound("There is no project " + id + ".");
            }
            std::erase_if(state.projects, [&](const Project& project) { return project.id == id; });
            std::erase_if(state.conversations,
                          [&](const Conversation& conversation) { return conversation.projectID == id; });
        });
        assistant_.reportAttention();
        response.status = 204;
        return json();
    });

    api("PATCH", R"(/api/projects/([^/]+))", [this](const Request& request, Response&) {
        return updateProject(request.matches[1], parseBody(request));
    });

    api("GET", R"(/api/projects/([^/]+)/conversations)", [this](const Request& request, Response&) {
        const std::string id = request.matches[1];
        // An unknown project is a 404, while a known one without conversations gives an empty
        // list.
        return library_.read([&](const LibraryState& state) {
            if (std::ranges::find(state.projects, id, &Project::id) == state.projects.end()) {
                throw ApiError::notFound("There is no project " + id + ".");
            }
            json list = json::array();
            for (const auto& conversation : state.conversations) {
                if (conversation.projectID == id) {
                    list.push_back(conversationSummary(conversation));
                }
            }
            return list;
        });
    });
    api("POST", R"(/api/projects/([^/]+)/conversations)", [this](const Request& request, Response& response) {
        const std::string id = request.matches[1];
        // The body is optional here: without one, or without "title", the conversation starts with
        // an empty title. A body that is sent must still be a JSON object.
        const json body = request.body.empty() ? json::object() : parseBody(request);
        std::string title;
        if (body.contains("title")) {
            title = stringMember(body, "title");
        }
        auto conversation = library_.update([&](LibraryState& state) {
            if (!state.project(id)) {
                throw ApiError::notFound("There is no project " + id + ".");
            }
            Conversation created;
            created.id = makeID("c");
            created.projectID = id;
            created.title = title;
            created.status = "idle";
            // Provider and model are copied from the settings at this moment. updateSettings()
            // changes only the settings, not the conversations already created.
            created.provider = state.settings.provider;
            created.model = state.settings.model;
            created.createdAt = created.updatedAt = timestampNow();
            state.conversations.push_back(created);
            return created;
        });
        response.status = 201;
        return json(conversation);
    });

    api("GET", R"(/api/conversations/([^/]+))", [this](const Request& request, Response&) {
        const std::string id = request.matches[1];
        auto conversation = assistant_.view(id);
        if (!conversation) {
            throw ApiError::notFound("There is no conversation " + id + ".");
        }
        return *conversation;
    });
    api("DELETE", R"(/api/conversations/([^/]+))", [this](const Request& request, Response& response) {
        const std::string id = request.matches[1];
        library_.update([&](LibraryState& state) {
            if (!state.conversation(id)) {
                throw ApiError::notFound("There is no conversation " + id + ".");
            }
            std::erase_if(state.conversations,
                          [&](const Conversation& conversation) { return conversation.id == id; });
        });
        // Reached only when the update succeeded: for an unknown id the throw above skips both
        // calls to the assistant.
        assistant_.forget(id);
        assistant_.reportAttention();
        response.status = 204;
        return json();
    });
    api("POST", R"(/api/conversations/([^/]+)/stop)",
        [this](const Request& request, Response&) { return json(assistant_.stopTurn(request.matches[1])); });
    // Registered without api() because the answer is a stream and not one JSON value.
    // eventStream() therefore checks the identifier's UTF-8 itself; screen() still asks for the
    // token, as the path begins with "/api/".
    server_.Get(R"(/api/conversations/([^/]+)/events)",
                [this](const Request& request, Response& response) { eventStream(request, response); });
    api("POST", R"(/api/conversations/([^/]+)/messages)", [this](const Request& request, Response& response) {
        const json body = parseBody(request);
        auto conversation = assistant_.postMessage(request.matches[1], stringMember(body, "text"));
        response.status = 202;
        return json(conversation);
    });
    api("POST", R"(/api/conversations/([^/]+)/permissions/([^/]+))",
        [this](const Request& request, Response&) {
            const json body = parseBody(request);
            const auto approved = body.find("approved");
            if (approved == body.end() || !approved->is_boolean()) {
                throw ApiError::badRequest("\"approved\" must be true or false.");
            }
            const auto remember = body.find("remember");
            // "remember" may be left out and then counts as false, but if present it must be a
            // boolean, so null is refused. "approved" has no default.
            if (remember != body.end() && !remember->is_boolean()) {
                throw ApiError::badRequest("\"remember\" must be true or false.");
            }
            return json(assistant_.answerPermission(request.matches[1], request.matches[2],
                                                    approved->get<bool>(),
                                                    remember != body.end() && remember->get<bool>()));
        });
    api("POST", R"(/api/conversations/([^/]+)/edits/([^/]+)/revert)",
        [this](const Request& request, Response&) {
            return json(assistant_.revertEdit(request.matches[1], request.matches[2]));
        });

    api("GET", "/api/providers", [this](const Request&, Response&) { return keys_.list(); });
    api("PUT", R"(/api/providers/([^/]+)/secret)", [this](const Request& request, Response& response) {
        const json body = parseBody(request);
        keys_.store(request.matches[1], stringMember(body, "value"));
        // The answer has no body, so the stored value is not sent back.
        response.status = 204;
        return json();
    });
    api("DELETE", R"(/api/providers/([^/]+)/secret)", [this](const Request& request, Response& response) {
        keys_.remove(request.matches[1]);
        response.status = 204;
        return json();
    });

    api("GET", "/api/models", [this](const Request& request, Response&) {
        const std::string provider = request.get_param_value("provider");
        if (!ModelChoice::isProvider(provider)) {
            throw ApiError::badRequest("\"provider\" must be anthropic, openai or compatible.");
        }
        // The settings are copied out first, so the time catalogue() takes is spent after read()
        // has returned.
        const auto settings = library_.read([](const LibraryState& state) { return state.settings; });
        return ModelChoice::catalogue(provider, settings, keys_, roots_);
    });

    api("GET", "/api/settings", [this](const Request&, Response&) {
        return library_.read([](const LibraryState& state) { return json(state.settings); });
    });
    api("PATCH", "/api/settings",
        [this](const Request& request, Response&) { return updateSettings(parseBody(request)); });

    page("/", "index.html");
    page("/settings", "settings.html");
    // The lookahead leaves out "/api" and all below it, so an unknown API address gets the JSON
    // 404 and not a file lookup; "/apiary.js" still matches. A file that is not found leaves the
    // body empty for the error handler to fill.
    server_.Get(R"(/(?!api(?:/|$)).+)", [this](const Request& request, Response& response) {
        auto file = files_.find(request.path);
        if (!file) {
            response.status = 404;
            return;
        }
        response.set_content(std::move(file->contents), file->mimeType);
    });
}

// Sends the present view of a conversation and then its events, one per call of the content
// provider. Errors can only be reported before the provider is set, since after that the response
// has begun.
void ApiServer::eventStream(const Request& request, Response& response) {
    const std::string id = request.matches[1];
    if (!Utf8::decode(id)) {
        sendError(response, 400, "The address holds text that is not valid UTF-8.");
        return;
    }
    // Subscribed before the first view is taken, so that nothing happens unseen in between.
    auto subscription = assistant_.events().subscribe(id);
    const auto first = assistant_.view(id);
    if (!first) {
        sendError(response, 404, "There is no conversation " + id + ".");
        return;
    }
    // The empty line ends an event. The data must be a single line, which dump(-1) ensures for the
    // first view by writing line feeds inside strings as escapes.
    const auto frame = [](const std::string& name, const std::string& data) {
        return "event: " + name + "\ndata: " + data + "\n\n";
    };
    // A conversation at rest gets its view and the end of the stream; a busy one is watched until it rests.
    const auto ends = [](const std::string& name, const json& view) {
        return name == "deleted" || (name == "conversation" && view.value("status", "") == "idle");
    };
    // Asks a proxy that knows this header to pass events on at once instead of collecting them.
    response.set_header("X-Accel-Buffering", "no");
    // The server calls the provider after this method has returned, again and again until done()
    // or false, so everything it needs is captured by value. It is mutable because the first call
    // uses up pending.
    response.set_chunked_content_provider(
        "text/event-stream",
        [subscription, ends, frame,
         pending = std::optional(ConversationEvents::Event{
             "conversation", first->dump(-1, ' ', false, json::error_handler_t::replace)})](
            std::size_t, httplib::DataSink& sink) mutable {
            // The first call takes the view made above and leaves pending empty; later calls wait
            // up to 15 seconds for news. An idle conversation thus gets one event and the end of
            // the stream.
            auto event = std::exchange(pending, std::nullopt);
            if (!event) {
                event = subscription->next(std::chrono::seconds(15));
            }
            if (!event) {
                // No event has two meanings: the subscription was closed, as stop() does through
                // closeAll(), or the 15 seconds just ran out.
                if (subscription->closed()) {
                    sink.done();
                    return true;
                }
                // A comment now and then finds out whether the page is still there.
                return sink.write(": keep-alive\n\n", 14);
            }
            const std::string bytes = frame(event->name, event->data);
            if (!sink.write(bytes.data(), bytes.size())) {
                return false;
            }
            // Only conversation events are parsed, as ends() does not look at the view of others.
            // A view without a status does not end the stream.
            if (ends(event->name,
                     event->name == "conversation" ? json::parse(event->data, nullptr, false) : json())) {
                sink.done();
            }
            return true;
        });
}

// Adding a folder that is already a project is no error: it returns the existing project with 200
// instead of 201.
json ApiServer::addProject(const json& body, Response& response) {
    const std::string& requested = stringMember(body, "path");
    // The test for empty comes first because front() needs a character. A zero byte is refused
    // because system calls would end the path there and see a different one.
    if (requested.empty() || requested.front() != '/' || requested.size() > maxPathLength ||
        requested.find('\0') != std::string::npos) {
        throw ApiError::badRequest("The path must be an absolute path to a folder.");
    }
    std::error_code error;
    // Resolves symbolic links and "..", so "/srv/a/../b" and "/srv/b" become the same project.
    // With the error argument, a missing folder sets error instead of throwing, which would end as
    // a 500.
    const auto folder = std::filesystem::canonical(requested, error);
    if (error || !std::filesystem::is_directory(folder, error)) {
        throw ApiError::badRequest(requested + " is not a folder.");
    }
    auto [project, added] = library_.update([&](LibraryState& state) {
        if (auto existing = std::ranges::find(state.projects, folder.string(), &Project::path);
            existing != state.projects.end()) {
            return std::pair(*existing, false);
        }
        // The root folder has no last component, so its name is "/" itself.
        const std::string name = folder.has_filename() ? folder.filename().string() : folder.string();
        Project created{makeID("p"), name, folder.string(), timestampNow(), false, {}};
        state.projects.push_back(created);
        return std::pair(created, true);
    });
    response.status = added ? 201 : 200;
    return project;
}

// What the person allowed a project's tools: reading can be allowed or withdrawn; commands are allowed
// from their approval card, so here their list can only shrink.
json ApiServer::updateProject(const std::string& id, const json& body) {
    // An empty optional means the member was not sent and the stored value stays, which a plain
    // false could not express.
    std::optional<bool> reading;
    if (const auto member = body.find("reading_allowed"); member != body.end()) {
        if (!member->is_boolean()) {
            throw ApiError::badRequest("\"reading_allowed\" must be true or false.");
        }
        reading = member->get<bool>();
    }
    std::optional<std::vector<std::vector<std::string>>> commands;
    if (const auto member = body.find("allowed_commands"); member != body.end()) {
        // The expected form is a list of lists, such as [["make","test"],["ls"]]. get() throws on
        // any other form, and the catch makes that a 400.
        try {
            commands = member->get<std::vector<std::vector<std::string>>>();
        } catch (const json::exception&) {
            throw ApiError::badRequest("\"allowed_commands\" must be a list of argument lists.");
        }
    }
    return library_.update([&](LibraryState& state) {
        Project* project = state.project(id);
        if (!project) {
            throw ApiError::notFound("There is no project " + id + ".");
        }
        // Each command sent must equal a stored one, argument by argument. With ["ls"] and
        // ["make"] stored, [["ls"]] withdraws "make", [] withdraws both, and [["ls","-l"]] is
        // refused. The loop ends before anything is assigned, so a refusal also leaves the reading
        // permission unchanged.
        if (commands) {
            for (const auto& argv : *commands) {
                if (std::ranges::find(project->allowedCommands, argv) == project->allowedCommands.end()) {
                    throw ApiError::badRequest("A command is allowed from its approval card, not here.");
                }
            }
            project->allowedCommands = *commands;
        }
        project->readingAllowed = reading.value_or(project->readingAllowed);
        return json(*project);
    });
}

// Members that are absent keep their values. All checks come before the update, so one bad member
// refuses the whole request and no setting changes.
json ApiServer::updateSettings(const json& body) {
    std::optional<std::string> language;
    if (body.contains("language")) {
        language = canonicalLanguage(stringMember(body, "language"));
        if (!language) {
            throw ApiError::badRequest("\"" + body["language"].get<std::string>() +
                                       "\" is not a known language.");
        }
    }
    std::optional<bool> showColumns;
    if (const auto member = body.find("show_columns"); member != body.end()) {
        if (!member->is_boolean()) {
            throw ApiError::badRequest("\"show_columns\" must be true or false.");
        }
        showColumns = member->get<bool>();
    }
    std::optional<std::string> provider, model, compatibleURL;
    if (body.contains("provider")) {
        provider = stringMember(body, "provider");
        // Empty is allowed and clears the choice of provider.
        if (!provider->empty() && !ModelChoice::isProvider(*provider)) {
            throw ApiError::badRequest("\"provider\" must be anthropic, openai, compatible or empty.");
        }
    }
    if (body.contains("model")) {
        model = stringMember(body, "model");
        // The limit counts bytes, not characters.
        if (model->size() > 200 || !Utf8::decode(*model)) {
            throw ApiError::badRequest("\"model\" must be a model's name.");
        }
    }
    if (body.contains("compatible_url")) {
        const std::string& address = stringMember(body, "compatible_url");
        std::string problem;
        // An empty address clears the setting and skips the check. Otherwise checkCompatible()
        // returns the address to store, or nothing, and then problem is the text sent to the
        // client.
        compatibleURL = address.empty() ? std::optional<std::string>("")
                                        : ModelAddress::checkCompatible(address, problem);
        if (!compatibleURL) {
            throw ApiError::badRequest(problem);
        }
    }
    std::optional<int> commandTimeout;
    if (const auto member = body.find("command_timeout_seconds"); member != body.end()) {
        // The range is tested as long before the value is read as int: with a 64-bit long,
        // 4294967297 is refused here, where narrowing first would turn it into 1. A number written
        // as 30.0 is not an integer to the parser and is refused.
        if (!member->is_number_integer() || member->get<long>() < 1 || member->get<long>() > 86400) {
            throw ApiError::badRequest("\"command_timeout_seconds\" must be a whole number from 1 to 86400.");
        }
        commandTimeout = member->get<int>();
    }
    const auto [settings, languageChanged] = library_.update([&](LibraryState& state) {
        state.settings.commandTimeoutSeconds = commandTimeout.value_or(state.settings.commandTimeoutSeconds);
        // Compared before the assignment below, after which the two would always be equal. The
        // language is in its listed spelling by now, so sending "DE" when "de" is stored is no
        // change.
        const bool changed = language && *language != state.settings.language;
        state.settings.language = language.value_or(state.settings.language);
        state.settings.showColumns = showColumns.value_or(state.settings.showColumns);
        // This has to come before the model is assigned. A new provider sent alone leaves the
        // model empty, one sent with a model gets that model, and sending the current provider
        // again keeps the stored one.
        if (provider && *provider != state.settings.provider) {
            state.settings.model.clear(); // a model belongs to its provider
        }
        state.settings.provider = provider.value_or(state.settings.provider);
        state.settings.model = model.value_or(state.settings.model);
        state.settings.compatibleURL = compatibleURL.value_or(state.settings.compatibleURL);
        return std::pair(state.settings, changed);
    });
    // The shell is told after the update has gone through, and only about a real change.
    if (languageChanged) {
        channel_.language(settings.language);
    }
    return settings;
}

} // namespace ostrel::core
