// End-to-end tests of the script's fetch: real bundles on the engine talking
// to a local HTTP server through the native network engine.
#include "runtime/script_network.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/trace.h"
#include "testing/http_test_routes.h"
#include "testing/local_http_server.h"
#include "testing/network_test_support.h"
#include "testing/script_bridge_fixture.h"
#include "testing/temporary_directory.h"

namespace quorin::script::testing {
namespace {

using web::testing::LocalHttpServer;
using web::testing::RouteCounters;

class ScriptNetworkTest : public ScriptBridgeTest {
 protected:
  void SetUp() override {
    ScriptBridgeTest::SetUp();
    web::testing::installTestRoutes(server_, counters_);
  }
  // Starts a bundle in which `BASE` is the server's address and
  // `arrived(n)` resolves once n /slow or /stall requests have reached the
  // server (so that a test cancels a request the server has seen).
  void startWithServer(const std::string& source) {
    start("const BASE = '" + server_.url("") + "';\n" + kArrived + source);
  }

  static constexpr const char* kArrived = R"(
    const arrived = (n) => fetch(BASE + '/arrived').then((r) => r.text()).then((count) =>
      Number(count) >= n ? undefined : new Promise((resolve) => setTimeout(resolve, 10)).then(() => arrived(n)));
  )";

  LocalHttpServer server_;
  RouteCounters counters_;
};

// Text, JSON and binary bodies go out and come back; request fields reach
// the server and response fields reach the script, several of one name
// joined with ", ".
TEST_F(ScriptNetworkTest, BodiesAndHeadersBothWays) {
  startWithServer(R"(
    (async () => {
      const text = await fetch(BASE + '/echo', { method: 'post', body: 'héllo', headers: { 'X-Name': 'Value' } });
      const json = await fetch(new Request(BASE + '/echo', { method: 'PUT', body: JSON.stringify({ a: [1, 2] }),
                                                             headers: [['Content-Type', 'application/json']] }));
      const binary = await fetch(BASE + '/echo', { method: 'POST', body: new Uint8Array([0, 255, 7, 128]).subarray(1) });
      const big = await fetch(BASE + '/bytes/1000');
      const bigBytes = new Uint8Array(await big.arrayBuffer());
      let pattern = bigBytes.length === 1000;
      for (let i = 0; i < bigBytes.length; ++i) pattern = pattern && bigBytes[i] === i % 251;
      report({
        status: text.status, ok: text.ok, statusText: text.statusText, url: text.url === BASE + '/echo',
        redirected: text.redirected, method: text.headers.get('x-method'),
        echoed: text.headers.get('Echo-X-Name'), multi: text.headers.get('X-MULTI'),
        type: text.headers.get('content-type'), body: await text.text(),
        jsonMethod: json.headers.get('x-method'), jsonType: json.headers.get('content-type'), json: await json.json(),
        binary: Array.from(new Uint8Array(await binary.arrayBuffer())), pattern,
      });
    })().catch((e) => report('failed: ' + e));
  )");
  EXPECT_EQ(onlyReport(),
            R"({"status":200,"ok":true,"statusText":"OK","url":true,"redirected":false,"method":"POST",)"
            R"("echoed":"Value","multi":"one, two","type":"text/plain;charset=UTF-8","body":"héllo",)"
            R"("jsonMethod":"PUT","jsonType":"application/json","json":{"a":[1,2]},"binary":[255,7,128],"pattern":true})");
}

// An HTTP error status is a response; a closed port and a scheme other than
// http:, https: and data: are TypeErrors; a redirect is followed.
TEST_F(ScriptNetworkTest, ErrorStatusesFailuresAndSchemes) {
  start("const CLOSED = 'http://127.0.0.1:" + std::to_string(web::testing::closedPort()) + "/';\n"
        "const BASE = '" + server_.url("") + "';\n" + R"(
    const outcome = (p) => p.then((r) => r.text().then((t) => r.status + ' ' + r.ok + ' ' + t),
                                  (e) => (e instanceof TypeError ? 'TypeError' : 'other ' + e));
    Promise.all([
      outcome(fetch(BASE + '/status/404')),
      outcome(fetch(BASE + '/status/500')),
      outcome(fetch(CLOSED)),
      outcome(fetch('file:///etc/passwd')),
      outcome(fetch('ftp://127.0.0.1/')),
      outcome(fetch('data:text/plain,hi%20there')),
      fetch(BASE + '/redirect/2').then((r) => r.redirected + ' ' + r.url.endsWith('/redirect/0')),
      outcome(fetch(BASE + '/loop')),
    ]).then(report);
  )");
  EXPECT_EQ(onlyReport(), R"(["404 false status 404","500 false status 500","TypeError","TypeError","TypeError",)"
                          R"("200 true hi there","true true","TypeError"])");
}

// An abort rejects with an AbortError DOMException and closes the
// connection; an already aborted signal rejects before any request.
TEST_F(ScriptNetworkTest, AbortRejectsWithAbortError) {
  startWithServer(R"(
    const controller = new AbortController();
    const describe = (e) => [e instanceof DOMException, e.name, e.code];
    const slow = fetch(BASE + '/stall', { signal: controller.signal }).then(() => 'resolved', describe);
    arrived(1).then(() => controller.abort());
    const early = fetch(BASE + '/echo', { signal: AbortSignal.abort() }).then(() => 'resolved', describe);
    const reason = new AbortController();
    reason.abort('mine');
    const own = fetch(BASE + '/echo', { signal: reason.signal }).then(() => 'resolved', (e) => e);
    Promise.all([slow, early, own]).then((r) => report(r.concat(controller.signal.aborted)));
  )");
  EXPECT_EQ(onlyReport(), R"([[true,"AbortError",20],[true,"AbortError",20],"mine",true])");
  EXPECT_TRUE(web::testing::runUntil([&] { return counters_.aborted.load() == 1; }));
}

// A body is text by the standard's UTF-8 decode whatever its declared
// charset: a UTF-8 byte-order mark dropped, every ill-formed sequence one
// U+FFFD, a UTF-16 mark not taken as one. XMLHttpRequest's text is the same.
TEST_F(ScriptNetworkTest, TextIsUtf8WhateverTheCharset) {
  startWithServer(R"(
    const cases = [
      ['windows-1252', [0x63, 0x61, 0x66, 0xE9]],              // café in windows-1252
      ['utf-8', [0xEF, 0xBB, 0xBF, 0x68, 0x69]],               // a UTF-8 byte-order mark
      ['utf-16le', [0xFF, 0xFE, 0x68, 0x00]],                  // UTF-16 with its mark
      ['iso-8859-1', [0xF0, 0x9F, 0x98, 0x00, 0xE2, 0x82]],    // cut sequences
    ];
    const viaXhr = (type, bytes) => new Promise((resolve) => {
      const xhr = new XMLHttpRequest();
      xhr.open('POST', BASE + '/echo');
      xhr.setRequestHeader('Content-Type', 'text/plain; charset=' + type);
      xhr.onload = () => resolve(xhr.responseText);
      xhr.send(new Uint8Array(bytes));
    });
    const codes = (text) => Array.from(text, (c) => c.codePointAt(0).toString(16));
    Promise.all(cases.map(async ([type, bytes]) => {
      const response = await fetch(BASE + '/echo', { method: 'POST', body: new Uint8Array(bytes),
                                                     headers: { 'Content-Type': 'text/html; charset=' + type } });
      const echoed = response.headers.get('content-type');
      return [echoed, codes(await response.text()), codes(await viaXhr(type, bytes))];
    })).then(report, (e) => report('failed: ' + e));
  )");
  EXPECT_EQ(onlyReport(),
            R"([["text/html; charset=windows-1252",["63","61","66","fffd"],["63","61","66","fffd"]],)"
            R"(["text/html; charset=utf-8",["68","69"],["68","69"]],)"
            R"(["text/html; charset=utf-16le",["fffd","fffd","68","0"],["fffd","fffd","68","0"]],)"
            R"(["text/html; charset=iso-8859-1",["fffd","0","fffd"],["fffd","0","fffd"]]])");
}

// A user name and password in the URL: fetch refuses the URL (a TypeError,
// before any request); XMLHttpRequest answers the server's challenge with
// them (percent-decoded), from the URL or from open()'s arguments; without
// them, or wrong, the 401 is a response.
TEST_F(ScriptNetworkTest, CredentialsInTheUrl) {
  const std::string withCredentials = "http://user:se%20cret@127.0.0.1:" + std::to_string(server_.port());
  startWithServer("const WITH = '" + withCredentials + "';\n" + R"(
    const viaXhr = (url, ...credentials) => new Promise((resolve) => {
      const xhr = new XMLHttpRequest();
      xhr.open('GET', url, true, ...credentials);
      xhr.onloadend = () => resolve(xhr.status + ' ' + xhr.responseText);
      xhr.send();
    });
    // One after the other: once answered, the session answers that
    // server's challenges itself for the rest of the generation (Fetch's
    // authentication entries).
    (async () => [
      await fetch(WITH + '/basic-auth').then(() => 'resolved', (e) => e instanceof TypeError),
      (() => { try { new Request(WITH + '/echo'); return 'made'; } catch (e) { return e instanceof TypeError; } })(),
      await viaXhr(BASE + '/basic-auth'),
      await viaXhr(BASE + '/basic-auth', 'user', 'wrong'),
      await viaXhr(WITH + '/basic-auth'),
      await viaXhr(BASE + '/basic-auth', 'user', 'se cret'),
      await viaXhr(BASE + '/basic-auth'),
    ])().then(report);
  )");
  EXPECT_EQ(onlyReport(), R"([true,true,"401 who are you","401 who are you","200 welcome","200 welcome","200 welcome"])");
}

// A request's URL is parsed as `new URL` parses it: serialised, with an
// object's string and a URL object taken as text; one that does not parse
// (a relative URL: there is no base) is a TypeError naming it.
TEST_F(ScriptNetworkTest, RequestUrlsParseAsUrlsDo) {
  start(R"(
    const urlOf = (input) => { try { return new Request(input).url; } catch (e) { return [e.name, e.message]; } };
    report([
      urlOf('HTTP://EXAMPLE.com:80/a/../b?q r#f'),
      urlOf('https://B\u00FCcher.example:443'),
      urlOf({ toString: () => 'http://[::1]:8080/x' }),
      urlOf(new URL('/p?x', 'http://example.com/q/r')),
      urlOf('/relative'),
      urlOf('http://exa mple.com/'),
    ]);
  )");
  EXPECT_EQ(onlyReport(), R"(["http://example.com/b?q%20r#f","https://xn--bcher-kva.example/","http://[::1]:8080/x",)"
                          R"("http://example.com/p?x",["TypeError","Invalid URL: /relative"],)"
                          R"(["TypeError","Invalid URL: http://exa mple.com/"]])");
}

// An abort once the response has begun (the head is in, the fetch
// resolved, the body still coming) rejects the body's reading with an
// AbortError and closes the connection.
TEST_F(ScriptNetworkTest, AbortAfterTheResponseBegan) {
  startWithServer(R"(
    const controller = new AbortController();
    const slow = fetch(BASE + '/slow', { signal: controller.signal });
    arrived(1).then(() => setTimeout(() => controller.abort(), 100));
    slow.then((response) => response.text())
        .then(() => report('resolved'), (e) => report([e.name, controller.signal.aborted]));
  )");
  EXPECT_EQ(onlyReport(), R"(["AbortError",true])");
  EXPECT_TRUE(web::testing::runUntil([&] { return counters_.aborted.load() == 1; }));
}

// A body read as an ArrayBuffer is handed over, not copied; a clone's
// reading keeps its own bytes.
TEST_F(ScriptNetworkTest, ClonesKeepTheirOwnBytes) {
  startWithServer(R"(
    (async () => {
      const response = await fetch(BASE + '/bytes/4');
      const copy = response.clone();
      const first = new Uint8Array(await response.arrayBuffer());
      first[0] = 99;
      const second = new Uint8Array(await copy.arrayBuffer());
      const request = new Request(BASE + '/echo', { method: 'POST', body: 'abc' });
      const requestCopy = request.clone();
      new Uint8Array(await request.arrayBuffer())[0] = 0x7A;
      report([Array.from(first), Array.from(second), await requestCopy.text()]);
    })().catch((e) => report('failed: ' + e));
  )");
  EXPECT_EQ(onlyReport(), R"([[99,1,2,3],[0,1,2,3],"abc"])");
}

// Headers keep their order and case rules; set-cookie stays apart; bodies
// are read once; clone() gives a second reading.
TEST_F(ScriptNetworkTest, HeadersAndBodies) {
  start(R"(
    (async () => {
      const h = new Headers({ 'B': '1', 'a': '2' });
      h.append('b', '3');
      h.append('Set-Cookie', 'x=1');
      h.append('set-cookie', 'y=2');
      const before = [...h];
      h.set('B', '4');
      h.delete('A');
      const bad = (() => { try { h.append('bad name', 'v'); return 'accepted'; } catch (e) { return e instanceof TypeError; } })();
      const response = new Response('body', { status: 201, headers: h });
      const copy = response.clone();
      const first = await response.text();
      const again = await response.text().then(() => 'read twice', (e) => e instanceof TypeError);
      const fromBytes = await new Response(new Uint16Array([0x6968])).text();
      report({ before, after: [...h], cookies: h.getSetCookie(), bad, first, again, copy: await copy.text(),
               status: copy.status, used: response.bodyUsed, fromBytes,
               json: await Response.json({ k: 1 }).json() });
    })().catch((e) => report('failed: ' + e));
  )");
  EXPECT_EQ(onlyReport(),
            R"({"before":[["a","2"],["b","1, 3"],["set-cookie","x=1"],["set-cookie","y=2"]],)"
            R"("after":[["b","4"],["set-cookie","x=1"],["set-cookie","y=2"]],"cookies":["x=1","y=2"],"bad":true,)"
            R"("first":"body","again":true,"copy":"body","status":201,"used":true,"fromBytes":"hi","json":{"k":1}})");
}

// A reload cancels the old generation's requests (the server sees the
// client leave) and none of their callbacks runs in the new one.
TEST_F(ScriptNetworkTest, ReloadCancelsOpenRequests) {
  startWithServer(R"(
    fetch(BASE + '/slow').then((r) => r.text()).then((text) => report('old generation: ' + text));
    fetch(BASE + '/stall').then((r) => report('old generation: ' + r.status));
    setTimeout(() => report('started'), 100);
  )");
  gProbe.waitFor(1);
  ASSERT_TRUE(web::testing::runUntil([&] { return counters_.arrived.load() == 2; }));
  bridge_->reload();
  EXPECT_TRUE(web::testing::runUntil([&] { return counters_.aborted.load() == 2; }));
  auto reports = gProbe.waitFor(2);
  web::testing::runFor(std::chrono::milliseconds(100));
  MutexLock lock(gProbe.mutex);
  ASSERT_EQ(gProbe.reports.size(), 2u);
  EXPECT_EQ(json::serialize(gProbe.reports[1]), R"("started")");
}

// text() decodes a large body a piece at a time: the same text as one
// decoding of the whole, with sequences cut at the pieces' bounds (three
// bytes a character, so every bound cuts one) and ill-formed ones alike.
TEST_F(ScriptNetworkTest, LargeBodiesDecodeAsOneText) {
  startWithServer(R"(
    (async () => {
      const euros = '\u20ac'.repeat(1 << 20);
      const echoed = await (await fetch(BASE + '/echo', { method: 'POST', body: euros })).text();
      const response = await fetch(BASE + '/bytes/3000000');
      const copy = response.clone();
      const whole = new TextDecoder().decode(await copy.arrayBuffer());
      const pieces = await response.text();
      const xhr = new XMLHttpRequest();
      xhr.open('POST', BASE + '/echo');
      xhr.onload = () => report([echoed === euros, pieces === whole, pieces.length, xhr.responseText === euros]);
      xhr.send(euros);
    })().catch((e) => report('failed: ' + e));
  )");
  // Each byte from 0x80 on is ill-formed here, one U+FFFD each.
  EXPECT_EQ(onlyReport(std::chrono::seconds(60)), "[true,true,3000000,true]");
}

// A body over the limit rejects its reading with a TypeError naming the
// limit (fetch; the engine's tests count a gzip body by what it inflates
// to) or is a network error (XMLHttpRequest); a body nobody reads
// is read only a little ahead, and a reload closes its connection.
TEST_F(ScriptNetworkTest, BodiesOverTheLimitAndBodiesNeverRead) {
  startWithServer(R"(
    (async () => {
      const failure = (promise) => promise.then(() => 'read', (e) => e.constructor.name + ': ' + e.message);
      const endless = await fetch(BASE + '/endless');
      const text = await failure(endless.text());
      const xhr = new XMLHttpRequest();
      xhr.open('GET', BASE + '/claims/268435457');
      xhr.onerror = () => {
        fetch(BASE + '/endless').then((unread) => report([text, 'xhr error', unread.status]));
      };
      xhr.send();
    })().catch((e) => report('failed: ' + e));
  )");
  const std::string limit = "TypeError: fetch failed: the response body is larger than the limit of 268435456 bytes (256 MiB)";
  // Reading 256 MiB on a loaded machine may take a while.
  EXPECT_EQ(onlyReport(std::chrono::seconds(90)), "[\"" + limit + "\",\"xhr error\",200]");
  const uint64_t readBefore = counters_.endlessWritten.load();
  ASSERT_TRUE(web::testing::runUntilSteady([&] { return counters_.endlessWritten.load(); },
                                           std::chrono::milliseconds(300)));
  EXPECT_LT(counters_.endlessWritten.load() - readBefore, uint64_t{32} << 20) << "the unread body was read on";
  EXPECT_EQ(counters_.endlessLeft.load(), 1);
  bridge_->reload();
  EXPECT_TRUE(web::testing::runUntil([&] { return counters_.endlessLeft.load() == 2; }));
}

// The engine is made early, on its own thread: a request the bundle's first
// statement makes waits for it, and a reload while it is still being made
// (or while that request waits for it) cancels the request and makes the
// next generation's engine, which serves the next generation's request.
TEST_F(ScriptNetworkTest, RequestsAndReloadsBeforeTheEngineIsReady) {
  startWithServer(R"(
    fetch(BASE + '/echo', { method: 'POST', body: 'first' }).then((r) => r.text()).then((text) => report(text),
                                                                                          (e) => report('failed: ' + e));
  )");
  for (int i = 0; i < 3; ++i) bridge_->reload();
  gProbe.waitFor(1);
  MutexLock lock(gProbe.mutex);
  ASSERT_FALSE(gProbe.reports.empty());
  ASSERT_LE(gProbe.reports.size(), 4u);
  for (const json::value& reported : gProbe.reports) EXPECT_EQ(json::serialize(reported), R"("first")");
}

// Every request is traced: its start, then its status or its failure.
TEST_F(ScriptNetworkTest, RequestsAreTraced) {
  quorin::testing::TemporaryDirectory directory;
  std::string path = directory.path() + "/trace";
  ASSERT_TRUE(Trace::open(path).ok());
  std::string base = server_.url("");
  std::string closed = "http://127.0.0.1:" + std::to_string(web::testing::closedPort()) + "/";
  start("const CLOSED = '" + closed + "';\nconst BASE = '" + base + "';\n" + R"(
    fetch(BASE + '/status/404', { method: 'DELETE' })
      .then(() => fetch(CLOSED).catch(() => report('done')));
  )");
  EXPECT_EQ(onlyReport(), R"("done")");
  Trace::close();
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  std::string expected = R"({"op":"net.request","method":"DELETE","url":")" + base + "/status/404\"}\n" +
                         R"({"op":"net.response","url":")" + base + R"(/status/404","status":404})" + "\n" +
                         R"({"op":"net.request","method":"GET","url":")" + closed + "\"}\n";
  EXPECT_EQ(text.str().substr(0, expected.size()), expected);
  EXPECT_NE(text.str().find(R"({"op":"net.response","url":")" + closed + R"(","error":)"), std::string::npos);
}


// ---- XMLHttpRequest ----------------------------------------------------------------

// A POST with a JSON body: the states in order, the response in each
// responseType, the response fields one by one and all together.
TEST_F(ScriptNetworkTest, XhrPostAndResponseTypes) {
  startWithServer(R"(
    const states = [];
    const xhr = new XMLHttpRequest();
    xhr.onreadystatechange = () => states.push(xhr.readyState);
    const events = [];
    for (const type of ['loadstart', 'progress', 'load', 'loadend']) xhr.addEventListener(type, () => events.push(type));
    xhr.open('post', BASE + '/echo');
    xhr.setRequestHeader('Content-Type', 'application/json');
    xhr.setRequestHeader('X-Name', 'a');
    xhr.setRequestHeader('x-name', 'b');
    xhr.responseType = 'json';
    xhr.onload = () => {
      const all = xhr.getAllResponseHeaders();
      const binary = new XMLHttpRequest();
      binary.open('GET', BASE + '/bytes/10');
      binary.responseType = 'arraybuffer';
      binary.onloadend = () => {
        const text = new XMLHttpRequest();
        text.open('GET', BASE + '/status/404');
        text.onload = () => report({
          states, events, status: xhr.status, statusText: xhr.statusText, response: xhr.response,
          responseURL: xhr.responseURL === BASE + '/echo', method: xhr.getResponseHeader('X-METHOD'),
          echoed: xhr.getResponseHeader('echo-x-name'), missing: xhr.getResponseHeader('nothing'),
          multiLine: all.includes('x-multi: one, two\r\n'),
          lowerCase: all.split('\r\n').filter(Boolean).every((l) => { const n = l.split(':')[0]; return n === n.toLowerCase(); }),
          binary: Array.from(new Uint8Array(binary.response)),
          notText: (() => { try { return binary.responseText; } catch (e) { return e.name; } })(),
          notFound: [text.status, text.responseText, text.response],
        });
        text.send();
      };
      binary.send();
    };
    xhr.send(JSON.stringify({ n: 1 }));
    report.early = (() => { try { xhr.setRequestHeader('a', 'b'); return 'accepted'; } catch (e) { return e.name; } })();
  )");
  EXPECT_EQ(onlyReport(),
            R"({"states":[1,2,3,4],"events":["loadstart","progress","load","loadend"],"status":200,"statusText":"OK",)"
            R"("response":{"n":1},"responseURL":true,"method":"POST","echoed":"a, b","missing":null,)"
            R"("multiLine":true,"lowerCase":true,"binary":[0,1,2,3,4,5,6,7,8,9],"notText":"InvalidStateError",)"
            R"("notFound":[404,"status 404","status 404"]})");
}

// A timeout, an abort and a failed connection: each ends in DONE with its
// own event then loadend, and status 0.
TEST_F(ScriptNetworkTest, XhrTimeoutAbortAndError) {
  startWithServer("const CLOSED = 'http://127.0.0.1:" + std::to_string(web::testing::closedPort()) + "/';\n" + R"(
    const run = (url, setup) => new Promise((resolve) => {
      const xhr = new XMLHttpRequest();
      const seen = [];
      for (const type of ['load', 'error', 'timeout', 'abort', 'loadend']) {
        xhr['on' + type] = () => {
          seen.push(type + ':' + xhr.readyState + ':' + xhr.status);
          if (type === 'loadend') setTimeout(() => resolve(seen.concat('after:' + xhr.readyState)), 0);
        };
      }
      xhr.open('GET', url);
      setup(xhr);
    });
    Promise.all([
      run(BASE + '/stall', (xhr) => { xhr.timeout = 100; xhr.send(); }),
      run(BASE + '/slow', (xhr) => { xhr.send(); arrived(1).then(() => xhr.abort()); }),
      run(CLOSED, (xhr) => xhr.send()),
      run('file:///etc/passwd', (xhr) => xhr.send()),
    ]).then(report);
  )");
  EXPECT_EQ(onlyReport(), R"([["timeout:4:0","loadend:4:0","after:4"],["abort:4:0","loadend:4:0","after:0"],)"
                          R"(["error:4:0","loadend:4:0","after:4"],["error:4:0","loadend:4:0","after:4"]])");
  // Each request that reached the server saw its client leave (on a loaded
  // machine the timeout may end the /stall one before it arrives).
  EXPECT_TRUE(web::testing::runUntil([&] {
    return counters_.arrived.load() >= 1 && counters_.aborted.load() == counters_.arrived.load();
  }));
}

// ---- WebSocket -------------------------------------------------------------------

class ScriptWebSocketTest : public ScriptNetworkTest {
 protected:
  ScriptWebSocketTest() { routes_.install(server_); }
  web::testing::WebSocketRoutes routes_;
};

// Text and binary come back in order after the open; the client's close
// with 4000 and a reason ends cleanly with both; the server's close with
// 4000 reaches the script; a closed port is an error then close 1006.
TEST_F(ScriptWebSocketTest, EchoCloseCodesAndFailures) {
  start("const CLOSED = 'ws://127.0.0.1:" + std::to_string(web::testing::closedPort()) + "/';\n"
        "const WS = '" + server_.url("", "ws") + "';\n" + R"(
    const record = (socket, log) => {
      socket.onopen = () => log.push('open ' + socket.protocol + ' ' + socket.readyState);
      socket.addEventListener('message', (e) =>
        log.push(typeof e.data === 'string' ? 'text ' + e.data : 'binary ' + Array.from(new Uint8Array(e.data))));
      socket.onerror = () => log.push('error');
      return new Promise((resolve) => socket.addEventListener('close', (e) => {
        log.push('close ' + e.code + ' ' + e.reason + ' ' + e.wasClean + ' ' + socket.readyState);
        resolve(log);
      }));
    };
    const client = new WebSocket(WS + '/ws/echo', ['other', 'chat']);
    client.binaryType = 'arraybuffer';
    const clientLog = [];
    const clientDone = record(client, clientLog);
    client.addEventListener('open', () => {
      client.send('héllo');
      client.send(new Uint8Array([1, 2, 3]).buffer);
      client.send(new Uint8Array([9, 8, 7, 6]).subarray(1, 3));
    });
    client.addEventListener('message', () => { if (clientLog.length === 4) client.close(4000, 'done'); });
    const server = new WebSocket(WS + '/ws/echo');
    server.addEventListener('open', () => server.send('close'));
    const misuse = [];
    for (const f of [() => new WebSocket('ftp://x/'), () => new WebSocket(WS + '/ws/echo#frag'),
                     () => client.send('too early'), () => client.close(1001)]) {
      try { f(); misuse.push('accepted'); } catch (e) { misuse.push(e.name); }
    }
    Promise.all([clientDone, record(server, []), record(new WebSocket(CLOSED), [])])
      .then((logs) => report({ logs, misuse, after: client.bufferedAmount, states: [WebSocket.CLOSED, client.CONNECTING] }));
  )");
  EXPECT_EQ(onlyReport(),
            R"({"logs":[["open chat 1","text héllo","binary 1,2,3","binary 8,7","close 4000 done true 3"],)"
            R"(["open  1","close 4000 server says bye true 3"],["error","close 1006  false 3"]],)"
            R"("misuse":["SyntaxError","SyntaxError","InvalidStateError","InvalidAccessError"],"after":0,"states":[3,0]})");
}

}  // namespace
}  // namespace quorin::script::testing
