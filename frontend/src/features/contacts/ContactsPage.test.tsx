import { screen } from '@testing-library/react'
import { http, HttpResponse } from 'msw'
import { BACKEND, server } from '@/test/server'
import { renderWithApp } from '@/test/render'
import { ContactsPage } from './ContactsPage'

describe('contacts page', () => {
  it.each([
    [1500, 'Showing the first 2 of 1500 contacts: search to find the others.'],
    [2, null],
  ])('with %i matching contacts, says when the list is partial', async (total, said) => {
    const contacts = [
      { id: 'a', first_name: 'Ada', email: 'ada@x.io' },
      { id: 'b', first_name: 'Bob', email: 'bob@x.io' },
    ]
    server.use(http.get(`${BACKEND}/api/orvik/contacts`, () => HttpResponse.json({ contacts, total, connected: true })))
    renderWithApp(<ContactsPage />)
    expect(await screen.findByText('ada@x.io')).toBeInTheDocument()
    expect(screen.queryByTestId('contacts-partial')?.textContent ?? null).toBe(said)
  })
})

describe('contacts page in French', () => {
  it('counts, names and describes contacts in French', async () => {
    const contacts = [
      { id: 'a', first_name: 'Ada', job_title: 'Dev', enterprise: 'Acme' },
      { id: 'b', phone: '123' },
    ]
    server.use(http.get(`${BACKEND}/api/orvik/contacts`, () => HttpResponse.json({ contacts, total: 2, connected: true })))
    renderWithApp(<ContactsPage />, { locale: 'fr' })
    expect(await screen.findByText('2 contacts de votre CRM Orvik')).toBeInTheDocument()
    expect(screen.getByText('Dev chez Acme')).toBeInTheDocument()
    expect(screen.getByText('Inconnu')).toBeInTheDocument()
  })
})
