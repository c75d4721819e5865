// Chat benchmarks in WebKitGTK through the real shell:
//  - stream: a scripted answer of 20,000 words at 200 chunks/s; time from the last byte of the stream to
//    the paint that shows the whole answer, and the longest main-thread stall while streaming, from the
//    first byte on (the largest gap of a 0 ms timer loop, which any long task delays; the send's own stall,
//    before the first byte, is `send_stall_ms`), the stalls over 50 ms (from the send), the gaps over 20 ms
//    and their mean (mostly the frames WebKit draws), and the web processes' CPU seconds meanwhile (the probe
//    loops spin, so they count too). Each stall is split by the kernel's account of the page's main thread
//    (sampled every 4 ms): the time it ran, and the time it was ready but waiting for a core
//    (`longest_stall_less_core_wait_ms` leaves the waits out). Then the same answer again in a new chat with
//    no loop in the page ("page tasks"): the page's main-thread tasks from the first byte to the last, timed
//    from outside by the task probe (bench/webview/task_probe_ext.cpp: each stretch of the web process's main
//    loop between two of its waits), the longest, those over 50 ms and over 20 ms; `send_task_ms` is the
//    longest from the click to the first byte.
//  - open: a stored conversation of 500 mixed messages (text, markdown, code, tool calls, reasoning) opened
//    from the chat; time from the navigation to the paint that shows its last message (the first frame
//    after it entered the page) and to the frame after that, and the longest main-thread stall meanwhile,
//    with each stall over 50 ms (start and length), when the page asked for the conversation and when the
//    answer came, and the web processes' CPU seconds.
//  - bare: the platform's share of the stream, for reference: a bare WebKitGTK view (bench/webview) of the main
//    window's size shows text of the same shape growing at the same rate (a word each 5 ms, paragraphs of 40
//    words, the view refreshed every 50 ms, the last paragraph's text replaced), following the bottom and not;
//    the same stall measure, and the gaps over 20 ms (the frames WebKit draws on the page's thread); then
//    following again with no loop in the page, its tasks timed by the task probe (`following_tasks`).
//  - typing: 200 characters typed into the composer at 30 keys a second (XTest key presses, as a keyboard
//    gives them) with a conversation of 500 messages open; per key, the time from its press to the paint
//    that follows its input (the end of the first frame after it), end to end (`press_to_paint`) and from
//    the page's key event (`key_event_to_paint`), median and p99; whether the field then holds every
//    character typed; where the page's time goes (input to frame, frame to paint); and the same in a bare
//    WebKitGTK view holding only a text area, with the ratios of the app's figures to the bare view's.
//   node chat-bench.mjs stream [words] | open [messages] | bare [words] | typing [messages]
//   (needs DISPLAY; `make bench` sets one up)
import { execFile } from 'node:child_process';
import path from 'node:path';
import { promisify } from 'node:util';
import { BARE_VIEW, WYK_BIN, goTo, processName, sampleThread, sessionProcesses, shownWindow, signInWithHooks, startApp, startDriver, taskProbe, threadTimes, untilQuiet, waitFor } from './harness.mjs';
import { cpuSeconds, webProcessPids } from './voice-helpers.mjs';

// Gaps or tasks (ms) summed up: the longest, how many went over 50 ms and over 20 ms, and the mean of those over 20.
function spread(lengths) {
  const over20 = lengths.filter((len) => len > 20);
  return {
    longest: Math.round(Math.max(0, ...lengths)), over50: lengths.filter((len) => len > 50).length,
    over20: over20.length, meanOver20: Math.round(over20.reduce((a, b) => a + b, 0) / (over20.length || 1)),
  };
}

// The page's main-thread tasks while the answer streamed, from the task probe, with the five longest as
// [seconds from the first byte, ms].
function taskSummary(tasks, from) {
  const { longest, over50, over20, meanOver20 } = spread(tasks.map(([, len]) => len));
  return {
    longest_task_ms: longest, tasks_over_50ms: over50,
    longest_tasks: [...tasks].sort((a, b) => b[1] - a[1]).slice(0, 5).map(([at, len]) => [+((at - from) / 1000).toFixed(2), Math.round(len)]),
    tasks_over_20ms: over20, mean_task_over_20ms: meanOver20,
  };
}

async function signIn(app) {
  const call = await signInWithHooks(app);
  await app.invoke('plugin:event|emit', { event: 'wyk:auth-status-changed', payload: null });
  await waitFor(() => app.driver.executeScript('return !!document.querySelector(\'[data-testid="chat-input"]\')'), { timeout: 30000, what: 'chat page' });
  return call;
}

async function stream(app, call, words, quiet = false) {
  await call('POST', '/api/test/chat/script', { steps: [{ words, interval_ms: 5 }] });
  return app.driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const [words, quiet] = [arguments[0], arguments[1]];
    let lastByte = 0, streamDone = false, maxGap = 0, maxGapAt = 0, firstByte = 0, streaming = true, t0 = 0, sendGap = 0;
    // the last byte of the answer stream
    const realFetch = window.fetch;
    window.fetch = async (...args) => {
      const res = await realFetch(...args);
      if (!String(args[0]).includes('/chat/agent/completions') || !res.body) return res;
      const [a, b] = res.body.tee();
      (async () => { const r = b.getReader(); for (;;) { const { done } = await r.read(); if (done) break; lastByte = performance.now(); if (!firstByte) firstByte = lastByte; } streamDone = true; })();
      return new Response(a, { status: res.status, headers: res.headers });
    };
    // Main-thread stalls: the largest gap of a 0 ms timer loop (any long task delays it). A message-channel
    // loop is not used for this: in WebKit a port's messages pass through the network process, so its gaps
    // also count that process's delays (a 166 ms gap once, with the page's main thread idle throughout);
    // its largest gap is still reported as \`longest_port_gap_ms\`.
    const stalls = [], streamGaps = [];
    let timerPrev = performance.now(), portGap = 0, portPrev = performance.now();
    // a gap that began before the first byte belongs to the send (its own task and the layout it brings), not to the stream
    const tick = () => { const now = performance.now(); const gap = now - timerPrev;
      if (!t0) { /* before the send */ } else if (!(firstByte && timerPrev >= firstByte)) sendGap = Math.max(sendGap, gap);
      else if (gap > maxGap) { maxGap = gap; maxGapAt = timerPrev - t0; }
      if (gap > 50 && t0) stalls.push([Math.round(timerPrev - t0), Math.round(gap)]);
      if (gap > 20 && firstByte && timerPrev >= firstByte) streamGaps.push([timerPrev - t0, gap]);
      timerPrev = now; if (streaming) setTimeout(tick, 0); };
    const ch = new MessageChannel();
    ch.port1.onmessage = () => { const now = performance.now(); if (t0) portGap = Math.max(portGap, now - portPrev); portPrev = now; if (streaming) ch.port2.postMessage(0); };
    // frames, which WebKit schedules apart from timers
    let frameGap = 0, framePrev = performance.now();
    const frame = () => { const now = performance.now(); frameGap = Math.max(frameGap, now - framePrev); framePrev = now; if (streaming) requestAnimationFrame(frame); };
    // a quiet run leaves the page to itself: its tasks are timed from outside
    if (!quiet) { setTimeout(tick, 0); ch.port2.postMessage(0); requestAnimationFrame(frame); }
    const input = document.querySelector('[data-testid="chat-input"]');
    const setter = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set;
    setter.call(input, 'stream please');
    input.dispatchEvent(new Event('input', { bubbles: true }));
    setTimeout(() => {
      document.querySelector('[data-testid="chat-send"]').click();
      t0 = performance.now();
      // the answer is whole once the stream has ended and the page no longer offers to stop it
      const check = () => {
        if (streamDone && !document.querySelector('[data-testid="chat-stop"]')) {
          requestAnimationFrame(() => { const painted = performance.now(); streaming = false;
            const all = document.querySelector('[data-testid="chat-messages"]')?.textContent ?? '';
            const shown = (all.match(/alpha|beta|gamma|delta|epsilon|zeta|theta|eta/g) || []).length;
            done({ words, shown_words: shown, longest_port_gap_ms: portGap, longest_frame_gap_ms: frameGap, first_byte_ms: firstByte - t0, longest_stall_at_ms: maxGapAt, stream_s: (painted - t0) / 1000, last_chunk_to_paint_ms: painted - lastByte,
              stalls_over_50ms: stalls.length, longest_stalls: [...stalls].sort((a, b) => b[1] - a[1]).slice(0, 5), longest_stall_ms: maxGap, send_stall_ms: sendGap, stream_gaps: streamGaps, t0_epoch_ms: performance.timeOrigin + t0,
              first_byte_epoch_ms: performance.timeOrigin + firstByte, last_byte_epoch_ms: performance.timeOrigin + lastByte }); });
        } else setTimeout(check, 20);
      };
      check();
    }, 50);
  `, words, quiet);
}

// A stored conversation of `count` messages: questions, and answers mixing markdown, code, reasoning and
// tool calls, in the chat form the backend keeps.
function conversationOf(count) {
  const messages = [];
  for (let i = 0; i < count; i++) {
    if (i % 2 === 0) {
      messages.push({ id: `u${i}`, role: 'user', parts: [{ type: 'text', text: `Question ${i}: how does part ${i} of the plan work?` }] });
      continue;
    }
    const parts = [];
    if (i % 6 === 1) parts.push({ type: 'reasoning', text: `Thinking about step ${i}.` });
    if (i % 4 === 1) {
      parts.push({ type: 'dynamic-tool', toolCallId: `call${i}`, toolName: 'read_file', state: 'output-available', input: { path: `/home/ada/notes/${i}.md` }, output: { result: `Contents of note ${i}.` } });
    }
    let text = `## Step ${i}\n\nThe **answer** to question ${i - 1} has a few parts:\n\n- first, a list item with \`code\`\n- second, a [link](https://example.com/${i})\n\n`;
    text += 'Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt ut labore. '.repeat(3);
    if (i % 10 === 3) text += `\n\n\`\`\`ts\nexport function step${i}(x: number): number {\n  return x * ${i}\n}\n\`\`\`\n`;
    parts.push({ type: 'text', text });
    messages.push({ id: `a${i}`, role: 'assistant', parts });
  }
  return messages;
}

async function open(app, call, count) {
  const id = `conv_bench_${Date.now()}`;
  const messages = conversationOf(count);
  const now = new Date().toISOString();
  await call('POST', '/conversations', { id, title: 'Benchmark conversation', messages, created_at: now, updated_at: now, wyk_activated: true });
  const last = messages[messages.length - 1].id;
  return app.driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const [id, last, count] = arguments;
    let maxGap = 0, running = true;
    const stalls = [];
    const ch = new MessageChannel();
    let prev = performance.now();
    ch.port1.onmessage = () => { const now = performance.now(); const gap = now - prev; maxGap = Math.max(maxGap, gap); if (gap > 50) stalls.push([Math.round(prev - t0), Math.round(gap)]); prev = now; if (running) ch.port2.postMessage(0); };
    ch.port2.postMessage(0);
    const t0 = performance.now();
    // when the page asked for the conversation and when its answer came (what the first paint waits for)
    let asked = null, answered = null;
    const realFetch = window.fetch;
    window.fetch = async (...args) => {
      const mine = String(args[0]).endsWith('/conversations/' + id);
      if (mine && asked === null) asked = performance.now() - t0;
      const res = await realFetch(...args);
      if (mine && answered === null) answered = performance.now() - t0;
      return res;
    };
    // When the conversation's layout and its last message entered the page: the frame whose callbacks
    // run next after that insertion paints it (a poll of the page would see the message only after that
    // frame, and then wait for the one after).
    let switched = null, inserted = null, painted = null, finished = false;
    const finish = () => {
      finished = true; running = false;
      window.fetch = realFetch;
      mo.disconnect();
      done({ messages: count, shown: document.querySelectorAll('[data-testid="chat-message"]').length, last_message_paint_ms: painted, next_frame_ms: performance.now() - t0, conversation_asked_ms: asked, conversation_answered_ms: answered, layout_switched_ms: switched, last_message_inserted_ms: inserted, stalls_over_50ms: stalls, longest_stall_ms: maxGap });
    };
    const mo = new MutationObserver(() => {
      if (switched === null && document.querySelector('[data-testid="chat-header"]')) switched = performance.now() - t0;
      if (inserted !== null || !document.querySelector('[data-message-id="' + last + '"]')) return;
      inserted = performance.now() - t0;
      // the paint that shows it, then the frame after (how soon the page draws again)
      requestAnimationFrame(() => { painted = performance.now() - t0; requestAnimationFrame(finish); });
    });
    mo.observe(document.body, { childList: true, subtree: true });
    // as the chat cards and the tray open a conversation in the main window
    window.__WYK__.emit('wyk:focus-conversation', id);
    setTimeout(() => {
      if (finished) return;
      running = false;
      mo.disconnect();
      done({ error: 'the last message was not shown within 60 s', at: location.href, shown: document.querySelectorAll('[data-testid="chat-message"]').length,
        toasts: [...document.querySelectorAll('[data-sonner-toast]')].map((t) => t.textContent), page: document.querySelector('[data-testid="chat-messages"]')?.textContent.slice(0, 200) ?? null });
    }, 60000);
  `, id, last, count);
}

async function bareStream(words) {
  const probe = taskProbe();
  const { driver, stop } = await startDriver({ binary: BARE_VIEW, env: { ...process.env, ...probe.env } });
  try {
    await driver.manage().window().setRect({ width: 1400, height: 900 });
    await driver.manage().setTimeouts({ script: 600000 });
    const run = (follow, quiet = false) => driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const [words, follow, quiet] = [arguments[0], arguments[1], arguments[2]];
      document.body.style.margin = '0';
      document.body.innerHTML = '<div id="list" style="height:100vh;overflow-y:auto;font:15px/1.6 sans-serif"><div id="text" style="max-width:56rem;margin:0 auto;padding:24px"></div></div>';
      const list = document.getElementById('list'), box = document.getElementById('text');
      const names = ['alpha ', 'beta ', 'gamma ', 'delta ', 'epsilon ', 'zeta ', 'eta ', 'theta '];
      let n = 0, text = '';
      const source = setInterval(() => { text += names[n % 8] + (n % 40 === 39 ? '\\n\\n' : ''); if (++n >= words) clearInterval(source); }, 5);
      const refresh = setInterval(() => {
        const paras = text.split('\\n\\n');
        // a paragraph gets its last text once, as the next one starts
        while (box.children.length < paras.length) {
          if (box.lastChild) box.lastChild.textContent = paras[box.children.length - 1];
          box.appendChild(document.createElement('p'));
        }
        box.lastChild.textContent = paras[paras.length - 1];
        if (follow) list.scrollTop = list.scrollHeight;
        if (n >= words) { clearInterval(refresh); setTimeout(finish, 200); }
      }, 50);
      const gaps = []; let prev = performance.now(), live = true;
      const tick = () => { const now = performance.now(); if (now - prev > 20) gaps.push(now - prev); prev = now; if (live) setTimeout(tick, 0); };
      if (!quiet) setTimeout(tick, 0);
      const from = performance.timeOrigin + performance.now();
      function finish() {
        live = false;
        done({ gaps, from, to: performance.timeOrigin + performance.now() });
      }`, words, follow, quiet);
    const stalls = async (follow) => {
      const { longest, over50, over20, meanOver20 } = spread((await run(follow)).gaps);
      return { stalls_over_50ms: over50, longest_stall_ms: longest, gaps_over_20ms: over20, mean_gap_over_20ms: meanOver20 };
    };
    const following = await stalls(true), notFollowing = await stalls(false);
    // the same following run with no loop in the page, its tasks timed by the probe
    const { from, to } = await run(true, true);
    return { following, not_following: notFollowing, following_tasks: taskSummary(probe.tasks(undefined, from, to), from) };
  } finally {
    await stop();
  }
}

// What is typed: 200 characters of a question, lower case, as a fast typist enters them.
const TYPED = 'could you look through the notes from last week and tell me which of the open questions about the new ' +
  'billing flow are still waiting for an answer, who raised each of them, and what we should do next?';
const KEYS_PER_SECOND = 30;
const run = promisify(execFile);

// Types TYPED into the field the selector names, in the shown window of process `pid` (given the X input focus),
// and times each key: its press (from the key sender), its key event in the page, and the end of the first
// frame after its input (a 0 ms timer queued from that frame's callback runs once the frame is painted).
async function typeInto(driver, selector, pid) {
  await run('xdotool', ['windowfocus', '--sync', await shownWindow(pid)]);
  await driver.executeScript(`
    const field = document.querySelector(arguments[0]);
    field.focus();
    const keys = window.__typing = [];
    addEventListener('keydown', () => keys.push({ down: Date.now() }), true);
    field.addEventListener('input', () => {
      const key = keys.at(-1);
      if (!key || key.input) return;
      key.input = Date.now();
      requestAnimationFrame(() => { key.frame = performance.now(); setTimeout(() => { key.painted = Date.now(); key.after = performance.now(); }, 0); });
      key.inputAt = performance.now();
    }, true);`, selector);
  const { stdout } = await run(path.join(path.dirname(WYK_BIN), 'bench', 'wyk_type_keys'), [TYPED, String(KEYS_PER_SECOND)]);
  const pressed = stdout.trim().split('\n').map((us) => Number(us) / 1000);
  const keys = await waitFor(async () => {
    // a key that types nothing (Shift) has no input
    const k = (await driver.executeScript('return window.__typing')).filter((key) => key.input);
    return k.length >= pressed.length && k.every((key) => key.painted) ? k : null;
  }, { timeout: 60000, what: 'every key painted' }).catch(async (e) => {
    const seen = await driver.executeScript('return [window.__typing.length, window.__typing.filter((k) => k.painted).length, document.querySelector(arguments[0]).value]', selector);
    throw new Error(`${e.message}: ${pressed.length} pressed, ${seen[0]} key events, ${seen[1]} painted, the field holds ${JSON.stringify(seen[2])}`);
  });
  const value = await driver.executeScript('return document.querySelector(arguments[0]).value', selector);
  const sorted = (a) => [...a].sort((x, y) => x - y);
  const figures = (a) => ({ median_ms: pct(sorted(a), 50), p99_ms: pct(sorted(a), 99), max_ms: Math.max(...a) });
  return {
    keys: pressed.length, every_character_shown: value.endsWith(TYPED),
    press_to_paint: figures(keys.map((k, i) => k.painted - pressed[i])),
    key_event_to_paint: figures(keys.map((k) => k.painted - k.down)),
    // where a key's time goes in the page: from its input to the frame, and the frame's own work to its paint
    input_to_frame: figures(keys.map((k) => k.frame - k.inputAt)), frame_to_painted: figures(keys.map((k) => k.after - k.frame)),
    // the five slowest keys from press to paint: [which key (from 0), its character, ms]
    slowest_keys: keys.map((k, i) => [i, TYPED[i], Math.round(k.painted - pressed[i])]).sort((a, b) => b[2] - a[2]).slice(0, 5),
  };
}

const pct = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];

// The same typing into a bare WebKitGTK view holding only a text area of the composer's size.
async function bareTyping(width, height) {
  const { driver, stop } = await startDriver({ binary: BARE_VIEW });
  try {
    await driver.manage().window().setRect({ width, height });
    await driver.executeScript(`
      document.body.innerHTML = '<textarea style="width:736px;min-height:40px;font:14px sans-serif"></textarea>';`);
    const { stdout } = await run('pgrep', ['-n', '-x', 'wyk_bare_view']);
    return await typeInto(driver, 'textarea', Number(stdout.trim()));
  } finally {
    await stop();
  }
}

const which = process.argv[2] || 'stream';
const words = Number(process.argv[3] || (which === 'open' || which === 'typing' ? 500 : 20000));
if (which === 'bare') {
  console.log('chat stream, bare view:', JSON.stringify(await bareStream(words)));
  process.exit(0);
}
const probe = which === 'stream' ? taskProbe() : null;
const app = await startApp({ env: { WYK_TEST_HOOKS: '1', ...probe?.env } });
try {
  const call = await signIn(app);
  await app.driver.manage().setTimeouts({ script: 600000 });
  // the web processes' CPU time meanwhile: the work done, which a busy machine stretches less than time
  const cpu = () => webProcessPids(app).reduce((sum, pid) => sum + cpuSeconds(pid), 0);
  if (which === 'stream') {
    await goTo(app, '/chat/');
    const before = cpu();
    const stopSampling = sampleThread(webProcessPids(app)[0]);
    const { stream_gaps: gaps, t0_epoch_ms: origin, ...result } = await stream(app, call, words);
    delete result.first_byte_epoch_ms;
    delete result.last_byte_epoch_ms;
    const samples = stopSampling();
    // each gap of the stream over 20 ms split into the main thread's time on a core and waiting for one;
    // the longest listed as [at, length, ran, waited, stolen around it] in ms
    const split = gaps.map(([at, gap]) => ({ at, gap, ...threadTimes(samples, origin + at, origin + at + gap) }));
    const round = (v) => Math.round(v);
    console.log('chat stream:', JSON.stringify({
      ...result, web_cpu_s: Math.round((cpu() - before) * 100) / 100,
      gaps_over_20ms: gaps.length, mean_gap_over_20ms: spread(gaps.map(([, gap]) => gap)).meanOver20,
      longest_stall_less_core_wait_ms: split.length ? round(Math.max(...split.map((g) => g.gap - g.waited))) : round(result.longest_stall_ms),
      longest_stream_stalls_ran_waited: [...split].sort((a, b) => b.gap - a.gap).slice(0, 5).map((g) => [round(g.at), round(g.gap), round(g.ran), round(g.waited), g.stolen]),
    }));
    // Then the page alone in a new chat (Ctrl+J), its main-thread tasks from the first byte to the last timed by
    // the probe from outside the page.
    await app.driver.executeScript(`dispatchEvent(new KeyboardEvent('keydown', { code: 'KeyJ', key: 'j', ctrlKey: true }));`);
    await waitFor(() => app.driver.executeScript('return !document.querySelector(\'[data-testid="chat-message"]\') && !!document.querySelector(\'[data-testid="chat-input"]\')'), { timeout: 30000, what: 'a new chat' });
    const quiet = await stream(app, call, words, true);
    const page = webProcessPids(app)[0];
    const tasks = taskSummary(probe.tasks(page, quiet.first_byte_epoch_ms, quiet.last_byte_epoch_ms), quiet.first_byte_epoch_ms);
    // the send's own work, from the click to the first byte, as `send_stall_ms` above
    const send = round(Math.max(0, ...probe.tasks(page, quiet.t0_epoch_ms, quiet.first_byte_epoch_ms).map(([, len]) => len)));
    console.log('chat stream, page tasks:', JSON.stringify({ words, shown_words: quiet.shown_words, ...tasks, send_task_ms: send, last_chunk_to_paint_ms: round(quiet.last_chunk_to_paint_ms) }));
  } else if (which === 'open') {
    await goTo(app, '/chat/');
    await waitFor(() => app.driver.executeScript('return !!document.querySelector(\'[data-testid="chat-input"]\')'), { timeout: 30000, what: 'chat page' });
    const before = cpu();
    const result = await open(app, call, words);
    console.log('chat open:', JSON.stringify({ ...result, web_cpu_s: Math.round((cpu() - before) * 100) / 100 }));
  } else if (which === 'typing') {
    await goTo(app, '/chat/');
    await waitFor(() => app.driver.executeScript('return !!document.querySelector(\'[data-testid="chat-input"]\')'), { timeout: 30000, what: 'chat page' });
    const opened = await open(app, call, words);
    if (opened.error) throw new Error(JSON.stringify(opened));
    const { width, height } = await app.driver.manage().window().getRect();
    // typed once the conversation has settled: its code blocks highlighted, its rows measured, and WebKit done
    // drawing the area around the view (tasks of 12-17 ms every half second or so for some seconds after the open)
    // (under a hundredth of a core over 2 s; the task probe is not loaded for this: its note of every main-loop
    // stretch would be part of each key's time)
    const page = webProcessPids(app)[0];
    await untilQuiet(() => cpuSeconds(page) * 1000, { spanMs: 2000, atMostMs: 10 });
    const shell = sessionProcesses(app.configHome).find((pid) => processName(pid) === 'wyk');
    const typed = await typeInto(app.driver, '[data-testid="chat-input"]', shell);
    const bare = await bareTyping(width, height);
    const ratio = (a, b) => +(a / Math.max(b, 1)).toFixed(2);
    console.log('chat typing:', JSON.stringify({ messages: words, keys_per_second: KEYS_PER_SECOND, ...typed, bare_text_area: bare,
      ratio_to_bare: { median: ratio(typed.press_to_paint.median_ms, bare.press_to_paint.median_ms), p99: ratio(typed.press_to_paint.p99_ms, bare.press_to_paint.p99_ms) } }));
  }
} finally {
  await app.stop();
}
