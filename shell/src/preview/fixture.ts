export async function fixtureCall(_c: string, _a: unknown): Promise<unknown> { return null; }
