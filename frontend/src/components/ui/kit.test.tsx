import { act, render, screen } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { toast } from 'sonner'
import { I18nProvider } from '@/i18n/i18n'
import { cn } from '@/lib/utils'
import { Button } from './button'
import { Dialog, DialogContent, DialogTitle } from './dialog'
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuTrigger } from './dropdown-menu'
import { EmptyState } from './empty-state'
import { Spinner } from './spinner'
import { AppToaster } from './toaster'
import { Avatar, AvatarFallback } from './avatar'
import { Command, CommandEmpty, CommandGroup, CommandInput, CommandItem, CommandList, CommandSeparator, CommandShortcut } from './command'
import { Label } from './label'
import { PageFrame, PageHeader, PageToolbar } from './page-frame'
import { ScrollArea } from './scroll-area'
import { Table, TableBody, TableCell, TableHead, TableHeader, TableRow } from './table'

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

describe('data-slot', () => {
  it('marks every part of the kit', () => {
    Element.prototype.scrollIntoView ??= () => {}
    globalThis.ResizeObserver ??= class {
      observe() {}
      unobserve() {}
      disconnect() {}
    } as unknown as typeof ResizeObserver
    const { container } = render(
      <PageFrame>
        <PageHeader title="T" description="D" actions={<Label>L</Label>} />
        <PageToolbar />
        <Avatar>
          <AvatarFallback>A</AvatarFallback>
        </Avatar>
        <Command>
          <CommandInput />
          <CommandList>
            <CommandEmpty>none</CommandEmpty>
            <CommandGroup>
              <CommandItem>
                one <CommandShortcut>K</CommandShortcut>
              </CommandItem>
            </CommandGroup>
            <CommandSeparator alwaysRender />
          </CommandList>
        </Command>
        <ScrollArea>x</ScrollArea>
        <Table>
          <TableHeader>
            <TableRow>
              <TableHead>h</TableHead>
            </TableRow>
          </TableHeader>
          <TableBody>
            <TableRow>
              <TableCell>c</TableCell>
            </TableRow>
          </TableBody>
        </Table>
        <EmptyState icon={<i />} title="E" description="d" action={<b />} />
        <Spinner size="xs" />
      </PageFrame>,
    )
    const slots = new Set([...container.querySelectorAll('[data-slot]')].map((e) => e.getAttribute('data-slot')))
    for (const slot of [
      'page-frame', 'page-header', 'page-title', 'page-description', 'page-actions', 'page-toolbar', 'label',
      'avatar', 'avatar-fallback', 'command', 'command-input-wrapper', 'command-input', 'command-list',
      'command-group', 'command-item', 'command-shortcut', 'command-separator', 'scroll-area',
      'scroll-area-viewport', 'table-container', 'table', 'table-header', 'table-body', 'table-row', 'table-head',
      'table-cell', 'empty-state', 'empty-state-icon', 'empty-state-title', 'empty-state-description',
      'empty-state-action', 'spinner',
    ]) {
      expect(slots).toContain(slot)
    }
  })
})

describe('small components', () => {
  it.each([
    ['default', 'py-12'],
    ['sm', 'py-8'],
  ] as const)('EmptyState size %s pads with %s', (size, cls) => {
    const { container } = render(<EmptyState title="Nothing" size={size} />)
    expect(container.firstChild).toHaveClass(cls)
  })

  it('speaks the provider\'s language, and English outside any provider', () => {
    const kit = (
      <>
        <Spinner />
        <Dialog open>
          <DialogContent>
            <DialogTitle>T</DialogTitle>
          </DialogContent>
        </Dialog>
      </>
    )
    const { unmount } = render(<I18nProvider locale="fr">{kit}</I18nProvider>)
    expect(screen.getByRole('status', { name: 'Chargement', hidden: true })).toBeInTheDocument()
    expect(screen.getByText('Fermer')).toBeInTheDocument()
    unmount()
    render(kit)
    expect(screen.getByText('Close')).toBeInTheDocument()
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
