// The sealed shapes every family of the crypto wrapper passes and checks;
// kept apart from the wrapper so the families and the boundary checks need
// not import it (the wrapper imports them).
export interface SealedValue {
  v: number;
  nonce: string;
  ciphertext: string;
}
export interface SealedBox {
  v: 1;
  epk: string;
  salt: string;
  payload: { v: 1; nonce: string; ciphertext: string };
}
