-- shop.sql - the sample database of the README's "Your own files": a small shop's customers,
-- their orders and payments, and a ledger whose older entries were deleted, so that vacuum has
-- space to reclaim. shop.db is made from it:
--   python3 -c "import sqlite3; sqlite3.connect('shop.db').executescript(open('shop.sql').read())"
PRAGMA foreign_keys = ON;

CREATE TABLE customers(
  id INTEGER PRIMARY KEY,
  code TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  pan TEXT,
  aadhaar TEXT,
  mobile TEXT,
  email TEXT,
  city TEXT
);
CREATE TABLE orders(
  id INTEGER PRIMARY KEY,
  customer_id INTEGER NOT NULL REFERENCES customers(id) ON UPDATE CASCADE,
  placed TEXT NOT NULL,
  amount REAL NOT NULL
);
CREATE TABLE payments(
  ref TEXT PRIMARY KEY,
  order_id INTEGER NOT NULL REFERENCES orders(id),
  payer INTEGER REFERENCES customers(id),
  mode TEXT,
  paid REAL NOT NULL
);
CREATE TABLE ledger(
  id INTEGER PRIMARY KEY,
  posted TEXT NOT NULL,
  narration TEXT NOT NULL,
  debit REAL,
  credit REAL
);
-- Every change of a customer is noted, with the old and the new PAN.
CREATE TABLE customer_changes(changed TEXT, note TEXT);
CREATE TRIGGER customers_changed AFTER UPDATE ON customers
BEGIN
  INSERT INTO customer_changes VALUES (datetime('now'), old.pan || ' -> ' || new.pan);
END;

INSERT INTO customers VALUES
  (1, 'CL-8921', 'Tata Steel Ltd, Pune', 'AAACT2727Q', '8945 6712 3490', '9811223344', 'accounts@tatasteel.example.in', 'Pune'),
  (2, 'CL-8922', 'Infosys Ltd', 'AAACI4798L', '2345-6789-0123', '9820012345', 'ap@infosys.example.in', 'Bengaluru'),
  (3, 'CL-8923', 'Wipro Enterprises', 'AAACW0387R', '345678901234', '9845098450', NULL, 'Bengaluru'),
  (4, 'CL-8924', 'Reliance Retail', 'AABCR1718E', '45678901', '9930099300', 'vendor@ril.example.in', 'Mumbai'),
  (5, 'CL-8925', 'Mahindra Logistics', NULL, '', '98', 'billing@mahindra.example.in', 'Mumbai'),
  (6, 'CL-8926', 'Bajaj Finserv', 'AACCB7071K', '5678 9012 3456', '9890098900', 'finance@bajaj.example.in', 'Pune'),
  (7, 'CL-8927', 'Godrej Consumer Products', 'AAACG1395D', '6789 0123 4567', '9769097690', NULL, 'Mumbai'),
  (8, 'CL-8928', 'Havells India', 'AAACH0351E', '7890 1234 5678', '9810198101', 'ap@havells.example.in', 'Noida');

INSERT INTO orders VALUES
  (101, 1, '2024-04-03', 185000.00), (102, 2, '2024-04-05', 42500.50), (103, 1, '2024-05-11', 96000.00),
  (104, 4, '2024-05-19', 12999.00), (105, 6, '2024-06-02', 250000.00), (106, 3, '2024-06-21', 7350.75),
  (107, 8, '2024-07-08', 64000.00), (108, 7, '2024-07-30', 18800.00), (109, 2, '2024-08-14', 31000.00);

INSERT INTO payments VALUES
  ('UPI-240405-01', 102, 2, 'UPI', 42500.50), ('NEFT-240412-07', 101, 1, 'NEFT', 185000.00),
  ('RTGS-240603-02', 105, 6, 'RTGS', 250000.00), ('UPI-240622-11', 106, 3, 'UPI', 7350.75),
  ('NEFT-240709-04', 107, 8, 'NEFT', 64000.00), ('CHQ-240801-19', 108, NULL, 'Cheque', 18800.00);

-- Two years of daily ledger entries, of which the first year's are deleted.
WITH RECURSIVE day(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM day WHERE n < 729)
INSERT INTO ledger(posted, narration, debit, credit)
SELECT date('2022-04-01', '+' || n || ' days'),
       printf('UPI/%06d/Counter sales and sundry receipts, day %d of the financial year', 400000 + n, n % 365 + 1),
       CASE WHEN n % 3 = 0 THEN 1250.00 + n END,
       CASE WHEN n % 3 <> 0 THEN 980.50 + n END
FROM day;
DELETE FROM ledger WHERE posted < '2023-04-01';
