import { fireEvent, render, screen } from '@testing-library/react'
import { Toaster } from 'sonner'
import { describe, expect, it } from 'vitest'
import { I18nProvider } from '@/i18n/i18n'
import { installFakeShell } from '@/test/fakeShell'
import { HitRow } from './results'

describe('opening a found file', () => {
  it('says so when the shell cannot open it', async () => {
    const { shell } = installFakeShell({
      open_path: () => {
        throw 'open_path: path does not exist: /home/ada/old.pdf'
      },
    })
    const hit = { path: '/home/ada/old.pdf', name: 'old.pdf', parent: '/home/ada', extension: '.pdf', size: 10, modified: '' }
    render(
      <I18nProvider locale="en">
        <Toaster />
        <HitRow hit={hit} parentDisplay="~" index={0} query="old" />
      </I18nProvider>,
    )
    fireEvent.click(screen.getByText('~'))
    expect(shell.invoke).toHaveBeenCalledWith('open_path', { path: '/home/ada/old.pdf' })
    expect(await screen.findByText('Could not open the file (open_path: path does not exist: /home/ada/old.pdf)')).toBeInTheDocument()
  })
})
