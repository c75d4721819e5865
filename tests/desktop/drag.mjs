// Drags files into the shell from another application: a helper window offers them as a text/uri-list.
import { execFile, spawn } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { sleep } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const xdotool = (...args) => promisify(execFile)('xdotool', args);

/** Drags from a helper window (a text/uri-list of `files`) onto the point (x, y) of the screen. */
export async function dragFiles(files, x, y) {
  const screen = (await xdotool('getdisplaygeometry')).stdout.trim().split(/\s+/).map(Number);
  const sx = screen[0] - 100;
  const sy = screen[1] - 100;
  const source = spawn('/usr/bin/python3', [path.join(here, 'chat-page-drag-source.py'), String(sx), String(sy), ...files],
    { stdio: ['ignore', 'pipe', 'inherit'] });
  try {
    await new Promise((resolve, reject) => {
      source.stdout.on('data', (d) => { if (String(d).includes('ready')) resolve(); });
      source.on('exit', (code) => reject(new Error(`drag source exited with ${code}`)));
    });
    await sleep(300);
    await xdotool('mousemove', String(sx + 40), String(sy + 40));
    await xdotool('mousedown', '1');
    // past the drag threshold, then over to the target in steps so each side sees the motion
    for (let i = 1; i <= 4; i++) { await xdotool('mousemove', String(sx + 40 - i * 6), String(sy + 40 - i * 6)); await sleep(50); }
    for (let i = 1; i <= 10; i++) {
      const px = Math.round(sx + 16 + ((x - sx - 16) * i) / 10);
      const py = Math.round(sy + 16 + ((y - sy - 16) * i) / 10);
      await xdotool('mousemove', String(px), String(py));
      await sleep(60);
    }
    await sleep(300);
    await xdotool('mouseup', '1');
  } finally {
    await sleep(500);
    source.kill('SIGTERM');
  }
}
