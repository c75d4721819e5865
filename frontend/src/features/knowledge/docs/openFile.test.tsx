import { fireEvent, screen } from '@testing-library/react'
import { describe, expect, it } from 'vitest'
import { installFakeShell } from '@/test/fakeShell'
import { renderWithApp } from '@/test/render'
import { HitRow } from './results'

describe('opening a found file', () => {
  it('says so when the shell cannot open it', async () => {
    const { shell } = installFakeShell({
      open_path: () => {
        throw 'open_path: path does not exist: /home/ada/old.pdf'
      },
    })
    const hit = { path: '/home/ada/old.pdf', name: 'old.pdf', parent: '/home/ada', extension: '.pdf', size: 10, modified: '' }
    renderWithApp(<HitRow hit={hit} parentDisplay="~" index={0} query="old" />)
    fireEvent.click(screen.getByText('~'))
    expect(shell.invoke).toHaveBeenCalledWith('open_path', { path: '/home/ada/old.pdf' })
    expect(await screen.findByText('Could not open the file (open_path: path does not exist: /home/ada/old.pdf)')).toBeInTheDocument()
  })
})
