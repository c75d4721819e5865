import { act, render, screen } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { toast } from 'sonner'
import { cn } from '@/lib/utils'
import { Button } from './button'
import { Dialog, DialogContent, DialogTitle } from './dialog'
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuTrigger } from './dropdown-menu'
import { EmptyState } from './empty-state'
import { Spinner } from './spinner'
import { AppToaster } from './toaster'

describe('cn', () => {
  it('joins values and lets the later conflicting class win', () => {
    const out = cn('px-2', false, null, { 'py-1': true, hidden: false }, ['text-sm'], 'px-4').split(' ')
    expect(out.sort()).toEqual(['px-4', 'py-1', 'text-sm'])
  })
})

describe('Button', () => {
  it('loading disables and marks busy even when disabled is false', () => {
    render(
      <Button loading disabled={false}>
        Go
      </Button>,
    )
    const b = screen.getByRole('button', { name: 'Go' })
    expect(b).toBeDisabled()
    expect(b).toHaveAttribute('aria-busy', 'true')
    expect(b).toHaveAttribute('data-slot', 'button')
    expect(b).toHaveAttribute('data-variant', 'default')
  })

  it('asChild renders the child with the button classes; className wins', () => {
    render(
      <Button asChild variant="outline" size="sm" className="h-9">
        <a href="/x">Link</a>
      </Button>,
    )
    const a = screen.getByRole('link', { name: 'Link' })
    expect(a).toHaveClass('h-9')
    expect(a).not.toHaveClass('h-7')
    expect(a).toHaveAttribute('data-size', 'sm')
  })
})

describe('Dialog', () => {
  it('shows the close button and overlay by default, neither when asked', () => {
    const { rerender } = render(
      <Dialog open>
        <DialogContent>
          <DialogTitle>T</DialogTitle>
        </DialogContent>
      </Dialog>,
    )
    expect(document.querySelector('[data-slot="dialog-overlay"]')).not.toBeNull()
    expect(screen.getByText('Close')).toBeInTheDocument()
    rerender(
      <Dialog open>
        <DialogContent showCloseButton={false} hideOverlay>
          <DialogTitle>T</DialogTitle>
        </DialogContent>
      </Dialog>,
    )
    expect(document.querySelector('[data-slot="dialog-overlay"]')).toBeNull()
    expect(screen.queryByText('Close')).toBeNull()
  })
})

describe('DropdownMenuItem', () => {
  it('writes its variant', async () => {
    render(
      <DropdownMenu>
        <DropdownMenuTrigger>Open</DropdownMenuTrigger>
        <DropdownMenuContent>
          <DropdownMenuItem>Plain</DropdownMenuItem>
          <DropdownMenuItem variant="destructive">Remove</DropdownMenuItem>
        </DropdownMenuContent>
      </DropdownMenu>,
    )
    await userEvent.click(screen.getByText('Open'))
    expect(screen.getByText('Plain')).toHaveAttribute('data-variant', 'default')
    expect(screen.getByText('Remove')).toHaveAttribute('data-variant', 'destructive')
  })
})

describe('small components', () => {
  it.each([
    ['default', 'py-12'],
    ['sm', 'py-8'],
    ['large', 'py-8'],
  ])('EmptyState size %s pads with %s', (size, cls) => {
    const { container } = render(<EmptyState title="Nothing" size={size} />)
    expect(container.firstChild).toHaveClass(cls)
  })

  it('Spinner draws 16 px by default', () => {
    render(<Spinner />)
    const svg = screen.getByRole('status', { name: 'Loading' }).querySelector('svg')
    expect(svg).toHaveAttribute('width', '16')
  })
})

describe('AppToaster', () => {
  it('re-themes open toasts when the document theme changes', async () => {
    document.documentElement.classList.add('dark')
    render(<AppToaster />)
    act(() => {
      toast('Hello')
    })
    await screen.findByText('Hello')
    const toaster = () => document.querySelector('[data-sonner-toaster]')
    expect(toaster()).toHaveAttribute('data-sonner-theme', 'dark')
    await act(async () => {
      document.documentElement.classList.remove('dark')
    })
    expect(toaster()).toHaveAttribute('data-sonner-theme', 'light')
  })
})
