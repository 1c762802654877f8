// The account's credential store as the feature areas use it: named entries
// (secrets and configuration) of the account, kept sealed with the vault key
// in the synchronised account keychain, so they reach every device of the
// account and never sit in plain local storage.
export interface CredentialMetadata {
  kind: "secret" | "config";
  label: string;
  service: string;
}

export interface CredentialStore {
  // Every entry whose key begins with the prefix, key to value.
  readPrefix(prefix: string): Promise<Record<string, string>>;
  get(key: string): Promise<string | null>;
  set(key: string, value: string, metadata: CredentialMetadata): Promise<void>;
  remove(key: string): Promise<void>;
}
