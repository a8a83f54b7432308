// A loopback stand-in for the maker's API server's mulligan statistics: keep
// rates for every card asked about, so each offered card gets a badge. It
// records every request it answers.
import { createServer, type Server } from 'node:http'

export interface MulliganApi {
  base: string
  requests: string[]
  close(): Promise<void>
}

async function listenLoopback(server: Server): Promise<string> {
  await new Promise<void>((done) => server.listen(0, '127.0.0.1', done))
  const address = server.address()
  return `http://127.0.0.1:${typeof address === 'object' && address ? address.port : 0}`
}

// Keep rates for every card asked about, so each offered card gets a badge.
export async function startMulliganApi(): Promise<MulliganApi> {
  const requests: string[] = []
  const api = createServer((request, response) => {
    const cors = { 'Access-Control-Allow-Origin': '*', 'Access-Control-Allow-Methods': 'GET' }
    if (request.method === 'OPTIONS') {
      response.writeHead(204, cors)
      response.end()
      return
    }
    const url = new URL(request.url ?? '/', 'http://127.0.0.1')
    requests.push(url.pathname + url.search)
    if (url.pathname !== '/api/v1/mulligan/stats') {
      response.writeHead(404, cors)
      response.end()
      return
    }
    const ids = (url.searchParams.get('card_ids') ?? '').split(',').filter((id) => id && !id.startsWith('CORE_'))
    const stats = Object.fromEntries(
      ids.map((id, i) => [id, { card_id: id, total_offered: 1000, total_kept: 400 + 150 * i, keep_rate: Math.min(0.95, 0.4 + 0.15 * i) }]),
    )
    response.writeHead(200, { ...cors, 'Content-Type': 'application/json' })
    response.end(JSON.stringify({ stats }))
  })
  const base = await listenLoopback(api)
  return { base, requests, close: () => new Promise<void>((done) => api.close(() => done())) }
}
