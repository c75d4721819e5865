import { fireEvent, screen } from '@testing-library/react'
import { describe, expect, it } from 'vitest'
import { installFakeShell } from '@/test/fakeShell'
import { renderWithApp } from '@/test/render'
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
    renderWithApp(<PathChip filePath="/home/ada/gone.txt" />)
    fireEvent.click(screen.getByText('/home/ada/gone.txt'))
    expect(shell.invoke).toHaveBeenCalledWith('open_path', { path: '/home/ada/gone.txt' })
    expect(await screen.findByText(new RegExp(reason.replace(/[.*+?^${}()|[\]\\/]/g, '\\$&')))).toBeInTheDocument()
  })
})
