// A bundle entry for the end-to-end test of a third-party HTTP client: axios,
// unchanged, in its browser build (the XMLHttpRequest adapter), against the
// test's local server. BASE and CLOSED are defined when the test bundles it.
// Prints one line: "axios " followed by JSON of what each call gave.
import axios from 'axios';

const outcome = (promise) => promise.then(
  (response) => ({ status: response.status, data: response.data, headers: response.headers }),
  (error) => ({ error: error.name, code: error.code, message: error.message,
                status: error.response ? error.response.status : null,
                data: error.response ? error.response.data : null }));

const describeBytes = (buffer) => Array.from(new Uint8Array(buffer));

async function run() {
  const api = axios.create({ baseURL: BASE, headers: { 'X-Client': 'axios' } });
  api.interceptors.request.use((config) => { config.headers['X-Intercepted'] = 'yes'; return config; });
  const result = {};

  const got = await outcome(api.get('/json', { params: { q: 'a b&c', n: 2 } }));
  result.getJson = { status: got.status, data: got.data, type: got.headers['content-type'],
                     query: got.headers['x-query'] };

  const posted = await outcome(api.post('/echo', { a: [1, 2], s: 'héllo' }, { headers: { 'X-Name': 'Value' } }));
  result.postJson = { status: posted.status, data: posted.data, method: posted.headers['x-method'],
                      type: posted.headers['content-type'], name: posted.headers['echo-x-name'],
                      client: posted.headers['echo-x-client'], intercepted: posted.headers['echo-x-intercepted'],
                      multi: posted.headers['x-multi'] };

  result.notFound = await outcome(api.get('/status/404'));
  result.serverError = await outcome(api.delete('/status/500'));
  result.timeout = await outcome(api.get('/stall', { timeout: 100 }));
  result.refused = await outcome(axios.get(CLOSED));

  const controller = new AbortController();
  const cancelled = outcome(api.get('/stall', { signal: controller.signal }));
  setTimeout(() => controller.abort(), 50);
  result.cancelled = await cancelled;

  const binary = await api.get('/bytes/5', { responseType: 'arraybuffer' });
  result.arraybuffer = { isBuffer: binary.data instanceof ArrayBuffer, bytes: describeBytes(binary.data) };
  const blob = await api.get('/bytes/5', { responseType: 'blob' });
  result.blob = { isBlob: blob.data instanceof Blob, type: blob.data.type,
                  bytes: describeBytes(await blob.data.arrayBuffer()) };
  const text = await api.get('/json', { responseType: 'text', transformResponse: (data) => data });
  result.text = typeof text.data;

  const form = new FormData();
  form.append('field', 'value');
  form.append('upload', new Blob(['file body'], { type: 'text/plain' }), 'a.txt');
  // Outside a page axios gives every POST a default Content-Type (a page's
  // axios unsets it for a FormData); unset, the body's own multipart type
  // with its boundary is sent, as XMLHttpRequest's send() says.
  result.formData = (await api.post('/form', form, { headers: { 'Content-Type': false } })).data;
  result.formDefault = (await api.post('/request-headers', form)).data['content-type'];
  const encoded = await api.post('/echo', new URLSearchParams({ k: 'v w' }));
  result.searchParams = { data: encoded.data, type: encoded.headers['content-type'] };

  const auth = await api.get('/request-headers', { auth: { username: 'user', password: 'pässword' } });
  result.sent = { authorization: auth.data.authorization, client: auth.data['x-client'],
                  accept: auth.data.accept };
  return result;
}

run().then((result) => console.log('axios ' + JSON.stringify(result)),
           (error) => console.log('axios failed: ' + error + '\n' + error.stack));
