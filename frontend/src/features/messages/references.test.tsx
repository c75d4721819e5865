import { fireEvent, render, screen } from '@testing-library/react'
import { Toaster } from 'sonner'
import { describe, expect, it } from 'vitest'
import { I18nProvider } from '@/i18n/i18n'
import { installFakeShell } from '@/test/fakeShell'
import { PathChip } from './references'

describe('path chips', () => {
  it.each([
    ['a missing file', 'open_path: path does not exist: /home/ada/gone.txt'],
    ['a file the shell will not open', 'open_path: refusing to open /home/ada/run.sh: the file is executable'],
  ])('say so when the shell cannot open %s', async (_, reason) => {
    const { shell } = installFakeShell({
      open_path: () => {
        throw reason
      },
    })
    render(
      <I18nProvider locale="en">
        <Toaster />
        <PathChip filePath="/home/ada/gone.txt" />
      </I18nProvider>,
    )
    fireEvent.click(screen.getByText('/home/ada/gone.txt'))
    expect(shell.invoke).toHaveBeenCalledWith('open_path', { path: '/home/ada/gone.txt' })
    expect(await screen.findByText(new RegExp(reason.replace(/[.*+?^${}()|[\]\\/]/g, '\\$&')))).toBeInTheDocument()
  })
})
