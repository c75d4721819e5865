import { execFileSync } from 'node:child_process'
import { rmSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { expect, temporaryWorkspace, test } from './fixtures'

// Previews of media and pictures the web view cannot show itself, with fixtures made by Debian tools:
// a VP8 video (GStreamer), an MP3 (sox and lame), a HEIC photo (heif-enc) and a one-page PDF.
const pageLoad = 15_000

function onePagePdf(): string {
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>',
    '<< /Length 35 >>\nstream\n0 0 1 rg 20 20 160 160 re f\nendstream',
  ]
  let out = '%PDF-1.4\n'
  const offsets = objects.map((body, i) => {
    const at = out.length
    out += `${i + 1} 0 obj\n${body}\nendobj\n`
    return at
  })
  const xref = out.length
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`
  for (const at of offsets) out += `${String(at).padStart(10, '0')} 00000 n \n`
  return `${out}trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`
}

temporaryWorkspace('wyk-previews-ws-', (ws) => {
  const at = (name: string) => path.join(ws, name)
  execFileSync('gst-launch-1.0', ['-q', 'videotestsrc', 'num-buffers=90', '!', 'video/x-raw,width=160,height=120,framerate=30/1', '!', 'vp8enc', '!', 'webmmux', '!', 'filesink', `location=${at('clip.webm')}`])
  execFileSync('gst-launch-1.0', ['-q', 'videotestsrc', 'num-buffers=1', '!', 'video/x-raw,width=64,height=48', '!', 'pngenc', '!', 'filesink', `location=${at('pic.png')}`])
  execFileSync('heif-enc', ['-q', '50', '-o', at('photo.heic'), at('pic.png')])
  execFileSync('sox', ['-n', '-r', '44100', '-c', '1', at('tone.wav'), 'synth', '1', 'sine', '440'])
  execFileSync('lame', ['--silent', at('tone.wav'), at('tone.mp3')])
  rmSync(at('tone.wav'))
  writeFileSync(at('one.pdf'), onePagePdf())
})

test('video, sound, pictures and PDFs preview in the panel', async ({ page, standin }) => {
  await page.goto(`${standin.pageUrl}docs`)
  const entries = page.locator('[data-slot=docs-entries]')
  const panel = page.locator('[data-slot=preview-panel]')
  await expect(entries.getByText('clip.webm')).toBeVisible({ timeout: pageLoad })

  // The video loads, and seeking to its middle lands there (the backend answers byte ranges).
  await entries.getByText('clip.webm').click()
  const video = panel.locator('video')
  await expect.poll(() => video.evaluate((v: HTMLVideoElement) => v.readyState), { timeout: pageLoad }).toBeGreaterThanOrEqual(2)
  const seeked = await video.evaluate(
    (v: HTMLVideoElement) =>
      new Promise<number>((resolve) => {
        v.addEventListener('seeked', () => resolve(v.currentTime), { once: true })
        v.currentTime = v.duration / 2
      }),
  )
  expect(seeked).toBeGreaterThan(1)

  await entries.getByText('tone.mp3').click()
  await expect.poll(() => panel.locator('audio').evaluate((a: HTMLAudioElement) => a.readyState), { timeout: pageLoad }).toBeGreaterThanOrEqual(1)

  // A HEIC photo shows (made PNG by the backend), as a plain PNG does.
  for (const name of ['photo.heic', 'pic.png']) {
    await entries.getByText(name).click()
    const img = panel.getByRole('img', { name, exact: true })
    await expect.poll(() => img.evaluate((i: HTMLImageElement) => i.complete && i.naturalWidth), { timeout: pageLoad }).toBe(64)
  }

  // A PDF is drawn in the page.
  await entries.getByText('one.pdf').click()
  await expect(panel.locator('[data-slot=pdf-viewer] canvas[data-page="1"]')).toBeAttached({ timeout: pageLoad })
})
